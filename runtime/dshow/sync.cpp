// Critical sections, events and the worker thread's command protocol.
#include "platform/dshow.h"

CCritSec::CCritSec() {
  InitializeCriticalSection(&m_CritSec);
}
CCritSec::~CCritSec() {
  DeleteCriticalSection(&m_CritSec);
}
void CCritSec::Lock() {
  EnterCriticalSection(&m_CritSec);
}
void CCritSec::Unlock() {
  LeaveCriticalSection(&m_CritSec);
}

CAMEvent::CAMEvent(BOOL manualReset, HRESULT* phr)
    : m_hEvent(CreateEventA(nullptr, manualReset, FALSE, nullptr)) {
  if (m_hEvent == nullptr && phr != nullptr && SUCCEEDED(*phr))
    *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent != nullptr)
    CloseHandle(m_hEvent);
}

void CAMEvent::Set() {
  SetEvent(m_hEvent);
}
void CAMEvent::Reset() {
  ResetEvent(m_hEvent);
}
BOOL CAMEvent::Wait(DWORD milliseconds) {
  return WaitForSingleObject(m_hEvent, milliseconds) == WAIT_OBJECT_0;
}

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() {
  Close();
}

DWORD CAMThread::InitialThreadProc(LPVOID parameter) {
  return static_cast<CAMThread*>(parameter)->ThreadProc();
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists())
    return FALSE;
  // A request left by a thread that ended without taking it must not reach the new one.
  m_EventSend.Reset();
  m_EventComplete.Reset();
  HANDLE thread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
  if (thread == nullptr)
    return FALSE;
  m_hThread = thread;
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD param) {
  CAutoLock lock(&m_AccessLock);
  HANDLE thread = m_hThread.load();
  if (thread == nullptr)
    return static_cast<DWORD>(E_FAIL);
  m_dwParam = param;
  m_EventSend.Set();
  // Waiting on the thread as well means a worker that has ended cannot hang the caller.
  const HANDLE handles[2] = {m_EventComplete, thread};
  DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (wait != WAIT_OBJECT_0)
    return static_cast<DWORD>(E_FAIL);
  return m_dwReturnVal;
}

void CAMThread::Close() {
  // Under the access lock: a CallWorker in progress keeps the handle it waits on.
  CAutoLock lock(&m_AccessLock);
  HANDLE thread = m_hThread.exchange(nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
  if (!m_EventSend.Check())
    return FALSE;
  if (param != nullptr)
    *param = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  m_dwReturnVal = result;
  // The request is taken: clear it before the caller may send the next one.
  m_EventSend.Reset();
  m_EventComplete.Set();
}
