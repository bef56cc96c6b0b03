// CSourceStream: the worker thread of a source pin and its fill-and-deliver loop.
//
// Commands, each acknowledged with Reply: CMD_INIT runs OnThreadCreate (a failure ends the
// thread and is the reply); CMD_PAUSE and CMD_RUN start the fill loop; CMD_STOP is
// acknowledged; CMD_EXIT ends the thread after OnThreadDestroy. Inside the loop a CMD_STOP
// or a CMD_EXIT ends the loop (the command loop then acknowledges it), while CMD_PAUSE and
// CMD_RUN are acknowledged and the loop goes on.
#include "platform/dshow.h"

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CAMThread(phr),
      CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName),
      m_pFilter(filter) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr != nullptr)
    *phr = hr;
}

CSourceStream::~CSourceStream() {
  m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive())
    return S_FALSE;
  if (!IsConnected())
    return NOERROR;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr))
    return hr;
  if (ThreadExists() || !Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  hr = Init();
  if (FAILED(hr)) {
    // OnThreadCreate failed and the thread has ended: forget it, so that a later Stop does
    // not send commands to nobody.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected())
    return NOERROR;
  // Decommitting first wakes a worker that waits for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (ThreadExists()) {
    Stop();
    Exit();
    Close();
  }
  return hr == VFW_E_NO_ALLOCATOR ? NOERROR : hr;
}

BOOL CSourceStream::CheckRequest(Command* command) {
  DWORD param = 0;
  if (!CAMThread::CheckRequest(&param))
    return FALSE;
  if (command != nullptr)
    *command = static_cast<Command>(param);
  return TRUE;
}

DWORD CSourceStream::ThreadProc() {
  Command command;
  do {
    command = GetRequest();
    if (command != CMD_INIT)
      Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(NOERROR);

  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
      case CMD_STOP:
        Reply(NOERROR);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        Reply(NOERROR);
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
  } while (command != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command command;
  do {
    while (!CheckRequest(&command)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr) || sample == nullptr) {
        Sleep(1);
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK)
          return S_OK;  // downstream refused or is flushing: stop quietly
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // A request arrived: pause and run change nothing here; stop and exit end the loop and are
    // acknowledged by the thread's command loop (an exit that finds the loop running must
    // still end the thread, or the Close after it waits forever).
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(NOERROR);
    } else if (command != CMD_STOP && command != CMD_EXIT) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (command != CMD_STOP && command != CMD_EXIT);
  return S_FALSE;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType own;
  HRESULT hr = GetMediaType(&own);
  if (FAILED(hr))
    return hr;
  return own == *mediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mediaType) {
  if (mediaType == nullptr)
    return E_POINTER;
  CAutoLock lock(m_pFilter->pStateLock());
  if (position < 0)
    return E_INVALIDARG;
  if (position > 0)
    return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mediaType);
}

HRESULT CSourceStream::QueryId(LPWSTR* id) {
  if (id == nullptr)
    return E_POINTER;
  *id = nullptr;
  int number = m_pFilter->FindPinNumber(this) + 1;
  if (number < 1)
    return VFW_E_NOT_FOUND;
  auto* text = static_cast<LPWSTR>(CoTaskMemAlloc(12 * sizeof(WCHAR)));
  if (text == nullptr)
    return E_OUTOFMEMORY;
  WCHAR digits[12];
  int count = 0;
  for (; number > 0; number /= 10)
    digits[count++] = static_cast<WCHAR>(u'0' + number % 10);
  for (int i = 0; i < count; ++i)
    text[i] = digits[count - 1 - i];
  text[count] = 0;
  *id = text;
  return S_OK;
}
