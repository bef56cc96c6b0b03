#include "audio/audio_stream_pin.h"
#include "byte_block.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarvilo {

AudioStreamPin::AudioStreamPin(HRESULT* status, CSource* filter, LPCWSTR name, Media media)
    : SeekingSourcePin("Audio stream pin", status, filter, name) {
  SetStreamDuration(reader.Open(media));
  plan = PlanForPassThroughFormat(reader.PassThroughFormat(), reader.StoredLittleEndian());
  if (!reader.Usable() || plan.kind == AudioStreamKind::kUnsupported) {
    return;
  }
  // Only stored 8-bit PCM is widened; compressed data passes as it is whatever its
  // description says of sample sizes.
  widen = reader.SampleBits() == 8 && plan.kind == AudioStreamKind::kPcm;
  if (widen) {
    wideningBuffer = NewBytes(AudioTrackReader::kBlockBytes);
    if (wideningBuffer == nullptr) {
      return;  // every block would need it: the pin cannot deliver
    }
  }
  supported = true;
}

AudioStreamPin::~AudioStreamPin() {
  reader.Close();
}

HRESULT AudioStreamPin::GetMediaType(int position, CMediaType* type) {
  if (type == nullptr) {
    return E_POINTER;
  }
  CAutoLock lock(m_pFilter->pStateLock());
  if (position > 0) {
    return VFW_S_NO_MORE_ITEMS;
  }
  AudioTypeFigures figures;
  figures.channels = static_cast<uint16_t>(reader.OutputChannels());
  figures.sampleRate = reader.OutputSampleRate();
  figures.bitRate = reader.BitRate();
  figures.dataFormat = reader.DataFormat();
  type->SetType(&MEDIATYPE_Audio);
  const GUID subtype = AudioSubtype(plan.kind);
  type->SetSubtype(&subtype);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->SetTemporalCompression(FALSE);
  type->SetVariableSize();
  BYTE* block = type->AllocFormatBuffer(kAudioFormatBlockBytes);
  if (block == nullptr) {
    return E_OUTOFMEMORY;
  }
  FillAudioFormatBlock(plan.kind, figures, block);
  return S_OK;
}

HRESULT AudioStreamPin::CheckMediaType(const CMediaType* type) {
  if (type == nullptr) {
    return E_POINTER;
  }
  // Any audio type the downstream pin proposes is taken; the data stays what it is.
  return *type->Type() == MEDIATYPE_Audio ? S_OK : E_FAIL;
}

HRESULT AudioStreamPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  if (allocator == nullptr) {
    return E_POINTER;
  }
  ALLOCATOR_PROPERTIES wanted{kBufferCount, kBufferBytes, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) {
    return hr;
  }
  return actual.cbBuffer < kBufferBytes ? E_FAIL : S_OK;
}

HRESULT AudioStreamPin::FillBuffer(IMediaSample* sample) {
  if (sample == nullptr) {
    return E_POINTER;
  }
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) {
    return E_POINTER;
  }
  const LONG size = sample->GetSize();
  if (size > 0) {
    std::memset(buffer, 0, static_cast<size_t>(size));
  }

  CAutoLock lock(&streamLock);
  if (reader.EndReached() && !EditListInUse()) {
    return S_FALSE;
  }
  // A block widened to 16 bits takes twice its size; a smaller buffer (an allocator that
  // ignored our request) would be overrun. Both pins end the stream with E_FAIL for it.
  const LONG needed = widen ? kBufferBytes : AudioTrackReader::kBlockBytes;
  if (size < needed) {
    return E_FAIL;
  }

  int32_t length = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (!ReadTimedBlock(buffer, &length, &start, &stop) || ReachedStop(start)) {
    return S_FALSE;  // the block starts at or after the stop position
  }

  const size_t bytes =
      ConvertAudioBlock(plan, widen, buffer, static_cast<size_t>(length), wideningBuffer.get());

  sample->SetActualDataLength(static_cast<LONG>(bytes));
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

// ---- Movie time: the edit list applied ----

void AudioStreamPin::PositionReader(double fraction) {
  if (!EditListInUse()) {
    reader.Seek(fraction);
    reader.SetStop(StopInStreamTime());
    return;
  }
  windows = EditWindowsAt(fraction);
  windowIndex = 0;
  StartWindow();
}

void AudioStreamPin::StartWindow() {
  const double duration = reader.MediaDuration();
  if (windowIndex >= windows.size() || !(duration > 0) || reader.MediaTimeScale() <= 0) {
    return;
  }
  const EditWindow& window = windows[windowIndex];
  // The reader starts at trunc(duration x fraction): half a unit more lands on mediaFrom.
  reader.Seek((static_cast<double>(window.mediaFrom) + 0.5) / duration);
  // Its times count from the window's start; it ends at the window's end or at the stop.
  const auto span =
      static_cast<REFERENCE_TIME>(static_cast<double>(window.mediaTo - window.mediaFrom) *
                                  10000000.0 / reader.MediaTimeScale());
  reader.SetStop(std::min(span, StopInStreamTime() - window.streamAtFrom));
}

bool AudioStreamPin::ReadTimedBlock(uint8_t* buffer, int32_t* length, REFERENCE_TIME* start,
                                    REFERENCE_TIME* stop) {
  if (!EditListInUse()) {
    reader.ReadBlock(buffer, AudioTrackReader::kBlockBytes, length, start, stop);
    return true;
  }
  while (windowIndex < windows.size()) {
    if (!reader.EndReached()) {
      reader.ReadBlock(buffer, AudioTrackReader::kBlockBytes, length, start, stop);
      if (*length > 0) {
        *start += windows[windowIndex].streamAtFrom;
        *stop += windows[windowIndex].streamAtFrom;
        return true;
      }
    }
    // The window gave all it has (an empty block ends it too, so this always moves on).
    ++windowIndex;
    StartWindow();
  }
  return false;
}

}  // namespace tarvilo
