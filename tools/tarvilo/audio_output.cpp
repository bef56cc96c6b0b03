#include "audio_output.h"

#include <algorithm>
#include <cctype>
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
  ++samples;
  bytes += static_cast<uint64_t>(length);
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
  if (!writer->Write(data, static_cast<size_t>(length), &error)) {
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
