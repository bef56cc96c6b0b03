#include "audio_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarvilo {

AudioOutput::Kind AudioOutput::KindForPath(const std::string& path) {
  if (path.empty()) {
    return Kind::kNowhere;
  }
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string wav = ".wav";
  if (lower.size() >= wav.size() &&
      lower.compare(lower.size() - wav.size(), wav.size(), wav) == 0) {
    return Kind::kWav;
  }
  return Kind::kRaw;
}

AudioOutput::AudioOutput(Kind kind, std::unique_ptr<AudioFileWriter> fileWriter)
    : outputKind(kind), writer(std::move(fileWriter)) {}

AudioOutput::~AudioOutput() {
  std::string ignored;
  Close(&ignored);
}

bool AudioOutput::TakeFormat(const AM_MEDIA_TYPE& type) {
  if (haveFormat || writer == nullptr) {
    return true;
  }
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.pbFormat == nullptr || type.cbFormat < 16) {
    failure = "the sound is not described by a wave format";
    return false;
  }
  std::string error;
  if (!writer->SetFormat(type.pbFormat, type.cbFormat, &error)) {
    failure = error;
    return false;
  }
  haveFormat = true;
  return true;
}

void AudioOutput::OnConnect(const AM_MEDIA_TYPE& type) {
  std::lock_guard guard(lock);
  if (failure.empty()) {
    TakeFormat(type);
  }
}

void AudioOutput::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) {
  std::lock_guard guard(lock);
  // Stream time 0 is the segment's start.
  segmentLength = stop > start ? stop - start : 0;
}

LONG AudioOutput::BytesBeforeStop(const AM_MEDIA_TYPE& type, IMediaSample* sample,
                                  LONG length) const {
  if (segmentLength == INT64_MAX || type.formattype != FORMAT_WaveFormatEx ||
      type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) {
    return length;
  }
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nBlockAlign == 0 || wave.nAvgBytesPerSec == 0 ||
      sample->GetTime(&start, &stop) != S_OK || stop <= segmentLength) {
    return length;
  }
  if (start >= segmentLength) {
    return 0;
  }
  // Stop times are truncated to 100 ns, so the nearest frame boundary is the one meant.
  const double seconds = static_cast<double>(segmentLength - start) / 10000000.0;
  const int64_t frames = std::llround(seconds * wave.nAvgBytesPerSec / wave.nBlockAlign);
  return static_cast<LONG>(std::min<int64_t>(length, frames * wave.nBlockAlign));
}

HRESULT AudioOutput::OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) {
  std::lock_guard guard(lock);
  if (!failure.empty()) {
    return E_FAIL;
  }
  const LONG length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  if (length < 0 || FAILED(sample->GetPointer(&data)) || (length > 0 && data == nullptr)) {
    failure = "a sound sample without data";
    return E_FAIL;
  }
  const LONG kept = BytesBeforeStop(type, sample, length);
  if (kept == 0 && length > 0) {
    return S_OK;  // wholly after the stop
  }
  ++samples;
  bytes += static_cast<uint64_t>(kept);
  if (outputKind == Kind::kNowhere) {
    return S_OK;
  }
  if (writer == nullptr) {
    failure = "the sound file is already closed";
    return E_FAIL;
  }
  if (!TakeFormat(type)) {
    return E_FAIL;
  }
  std::string error;
  if (!writer->Write(data, static_cast<size_t>(kept), &error)) {
    failure = error;
    return E_FAIL;
  }
  return S_OK;
}

bool AudioOutput::Close(std::string* error) {
  std::lock_guard guard(lock);
  if (writer == nullptr) {
    return true;
  }
  std::string closeError;
  const bool closed = writer->Close(&closeError);
  writer.reset();
  if (!closed) {
    *error = closeError;
    if (failure.empty()) {
      failure = closeError;
    }
  }
  return closed;
}

bool AudioOutput::Failed(std::string* error) const {
  std::lock_guard guard(lock);
  if (failure.empty()) {
    return false;
  }
  *error = failure;
  return true;
}

uint64_t AudioOutput::Bytes() const {
  std::lock_guard guard(lock);
  return bytes;
}

uint64_t AudioOutput::Samples() const {
  std::lock_guard guard(lock);
  return samples;
}

std::shared_ptr<AudioOutput> OpenAudioOutput(const std::string& path, std::string* error) {
  const AudioOutput::Kind kind = AudioOutput::KindForPath(path);
  std::unique_ptr<AudioFileWriter> writer;
  if (kind != AudioOutput::Kind::kNowhere) {
    writer = AudioFileWriter::Create(
        path,
        kind == AudioOutput::Kind::kWav ? AudioFileWriter::Kind::kWav : AudioFileWriter::Kind::kRaw,
        error);
    if (writer == nullptr) {
      return nullptr;
    }
  }
  return std::make_shared<AudioOutput>(kind, std::move(writer));
}

}  // namespace tarvilo
