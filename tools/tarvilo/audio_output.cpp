/*
 * Receives sound samples, cuts them at the stop time and hands them to an AudioFileWriter, or
 * merely counts them when the output is nowhere. OpenAudioOutput chooses the kind from the name or
 * format and builds the object; OnConnect or the first sample supplies the format, and Close then
 * Commit finish the file. The first error is kept in `failure`, after which samples are refused
 * and Commit fails. PictureLimit is a separate meeting point: one side reports how far the
 * pictures have come, the other waits for that. Each class guards its state with its own lock.
 * Times are in units of 100 ns.
 */
#include "audio_output.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarvilo {
namespace {

enum class Sound { kPcm, kAac, kAmr, kOther };

constexpr GUID kSubtypeRawAac = WaveFormatSubtype(WAVE_FORMAT_RAW_AAC1);
constexpr GUID kSubtypeAmr = FourCCSubtype(MAKEFOURCC('s', 'a', 'm', 'r'));
constexpr double kAacFrameSamples = 1024;

Sound SoundOf(const AM_MEDIA_TYPE& type) {
  if (type.subtype == MEDIASUBTYPE_PCM) {
    return Sound::kPcm;
  }
  if (type.subtype == kSubtypeRawAac) {
    return Sound::kAac;
  }
  return type.subtype == kSubtypeAmr ? Sound::kAmr : Sound::kOther;
}

// `suffix` must already be in lower case. The size test comes first because the subtraction would
// wrap for a name shorter than the suffix.
bool EndsWith(const std::string& lower, const std::string& suffix) {
  return lower.size() >= suffix.size() &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// An empty name means no file, whatever the format says. Otherwise a given format beats the name:
// "out.wav" with format "AAC" becomes ADTS, and an unknown format is an error even if the
// extension is known.
bool AudioOutput::KindForName(const std::string& name, const std::string& format, Kind* kind,
                              std::string* error) {
  struct Named {
    const char* name;
    Kind kind;
  };
  // Each entry serves as a format name and, behind a dot, as an extension.
  static const Named kKinds[] = {
      {"wav", Kind::kWav}, {"aac", Kind::kAdts}, {"amr", Kind::kAmr},
      {"raw", Kind::kRaw}, {"pcm", Kind::kRaw},
  };
  if (name.empty()) {
    *kind = Kind::kNowhere;
    return true;
  }
  auto lower = [](std::string text) {
    // tolower needs a value in the range of unsigned char; a plain negative char would be
    // undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  if (!format.empty()) {
    for (const Named& named : kKinds) {
      if (lower(format) == named.name) {
        *kind = named.kind;
        return true;
      }
    }
    *error = "unknown sound format " + format + " (wav, aac, amr or raw)";
    return false;
  }
  const std::string lowerName = lower(name);
  // Extensions are tried before the stream test, so a pipe whose name ends in .aac gets ADTS and
  // not WAV.
  for (const Named& named : kKinds) {
    if (EndsWith(lowerName, std::string(".") + named.name)) {
      *kind = named.kind;
      return true;
    }
  }
  // A pipe or a device has no file name to speak of: a streamed WAV suits it.
  if (OutputFile::NamesAStream(name)) {
    *kind = Kind::kWav;
    return true;
  }
  *error = name + ": not a sound file name (.wav, .aac, .amr, or .raw/.pcm for raw bytes)";
  return false;
}

bool AudioOutput::CanHold(const AM_MEDIA_TYPE& type, std::string* reason) const {
  return KindCanHold(outputKind, type, reason);
}

// Needs no open output, only the kind. `reason` is written only when the answer is no.
bool AudioOutput::KindCanHold(Kind outputKind, const AM_MEDIA_TYPE& type, std::string* reason) {
  const Sound sound = SoundOf(type);
  const char* what = sound == Sound::kPcm   ? "16-bit PCM"
                     : sound == Sound::kAac ? "AAC as stored (no sound converter decodes it)"
                     : sound == Sound::kAmr ? "AMR as stored (no sound converter decodes it)"
                                            : "sound of an unknown kind";
  const char* holder = sound == Sound::kPcm   ? "a .wav file"
                       : sound == Sound::kAac ? "a .aac file"
                       : sound == Sound::kAmr ? "a .amr file"
                                              : "a raw file";
  const char* thisFile = nullptr;
  switch (outputKind) {
    case Kind::kNowhere:
    case Kind::kRaw:
      return true;
    case Kind::kWav:
      if (sound == Sound::kPcm) {
        return true;
      }
      thisFile = "a .wav file";
      break;
    case Kind::kAdts:
      if (sound == Sound::kAac) {
        return true;
      }
      thisFile = "a .aac file";
      break;
    case Kind::kAmr:
      if (sound == Sound::kAmr) {
        return true;
      }
      thisFile = "a .amr file";
      break;
  }
  *reason = std::string("the sound is ") + what + ", which " + thisFile +
            " cannot hold; write it to " + holder + " or a raw file";
  return false;
}

bool AudioOutput::Commit(std::string* error) {
  std::lock_guard guard(lock);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  // No file means there is nothing to put in place, which counts as success. A file still open is
  // closed by the writer's own Commit.
  return file == nullptr || file->Commit(error);
}

void AudioOutput::Abandon() {
  std::lock_guard guard(lock);
  // Clearing `writer` makes later samples fail and Close do nothing; `file` still owns the object.
  writer = nullptr;
  if (file != nullptr) {
    file->Abandon();
  }
}

// `writer` only borrows what `file` owns, and is null once closed or when there is no file.
// Members are initialised in order of declaration, so `file` has to be declared ahead of `writer`.
AudioOutput::AudioOutput(Kind kind, std::unique_ptr<AudioFileWriter> fileWriter)
    : outputKind(kind), file(std::move(fileWriter)), writer(file.get()) {}

AudioOutput::~AudioOutput() {
  std::string ignored;
  Close(&ignored);
}

// The caller holds the lock. Without a writer, or once a format is taken, this succeeds and does
// nothing.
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
    // The result can be dropped because an error stays in `failure`, where the next sample finds
    // it.
    TakeFormat(type);
  }
}

void AudioOutput::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) {
  // A stop not after the start gives length 0, so samples timed from 0 onwards are dropped whole.
  std::lock_guard guard(lock);
  // Stream time 0 is the segment's start.
  segmentLength = stop > start ? stop - start : 0;
}

// `reached` never moves back, and only the first picture marked last sets `end`.
void PictureLimit::Picture(REFERENCE_TIME stop, bool last) {
  std::lock_guard guard(lock);
  reached = std::max(reached, stop);
  if (last && end == kNoEnd) {
    end = stop;
  }
  changed.notify_all();
}

void PictureLimit::Release() {
  std::lock_guard guard(lock);
  released = true;
  changed.notify_all();
}

// Blocks until pictures cover `stop`, the last picture is known, or Release is called. Waiting for
// 500 with 400 reached, a picture to 520 returns kNoEnd, while a last picture to 450 returns 450,
// where the sound can be cut.
REFERENCE_TIME PictureLimit::WaitUntilCovered(REFERENCE_TIME stop) {
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return reached >= stop || end != kNoEnd || released; });
  return end;
}

// Tells how many of a sample's bytes lie before `end`. One second of 16-bit stereo at 44100 Hz
// with `end` half a second in gives 0.5 * 176400 / 4 = 22050 frames, or 88200 of its 176400 bytes.
LONG AudioOutput::BytesBefore(const AM_MEDIA_TYPE& type, REFERENCE_TIME start, REFERENCE_TIME stop,
                              LONG length, REFERENCE_TIME end) {
  if (stop <= end) {
    return length;
  }
  if (start >= end) {
    return 0;
  }
  if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(WAVEFORMATEX)) {
    return length;
  }
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  // Only PCM can be cut at a chosen time; other sound that straddles the end is kept whole. The
  // zero tests also protect the division below.
  if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nBlockAlign == 0 || wave.nAvgBytesPerSec == 0) {
    return length;
  }
  const double seconds = static_cast<double>(end - start) / 10000000.0;
  const int64_t frames = std::llround(seconds * wave.nAvgBytesPerSec / wave.nBlockAlign);
  // Whole blocks keep the channels in step, and the minimum covers times that promise more sound
  // than the sample holds.
  return static_cast<LONG>(std::min<int64_t>(length, frames * wave.nBlockAlign));
}

LONG AudioOutput::BytesBeforeStop(const AM_MEDIA_TYPE& type, IMediaSample* sample,
                                  LONG length) const {
  // The caller holds the lock. The earlier of the segment's end and the one set by EndAt wins.
  const REFERENCE_TIME end = std::min(segmentLength, endAt);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Only S_OK means both times are real; a sample with no stop time returns another success code
  // and is kept whole.
  if (end == INT64_MAX || sample->GetTime(&start, &stop) != S_OK) {
    return length;
  }
  return BytesBefore(type, start, stop, length, end);
}

void AudioOutput::EndAt(REFERENCE_TIME end) {
  std::lock_guard guard(lock);
  // The end can only move earlier, so repeated calls in any order leave the smallest.
  endAt = std::min(endAt, end);
}

size_t AudioOutput::AacFramesIn(const AM_MEDIA_TYPE& type, IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX) ||
      sample->GetTime(&start, &stop) != S_OK || stop <= start) {
    return 1;
  }
  WAVEFORMATEX wave;
  std::memcpy(&wave, type.pbFormat, sizeof wave);
  // A sample is a run of stored frames of one size; its times tell how many. Both ends are
  // truncated to 100 ns, so the nearest count is the one meant.
  const double frames = static_cast<double>(stop - start) / 10000000.0 *
                        static_cast<double>(wave.nSamplesPerSec) / kAacFrameSamples;
  // Two frames at 48000 Hz last 426666 units, which gives 1.999997 and rounds to 2. Missing, tiny
  // or absurdly long durations count as one frame.
  return frames >= 1.5 && frames < 1e6 ? static_cast<size_t>(std::llround(frames)) : 1;
}

HRESULT AudioOutput::OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) {
  std::lock_guard guard(lock);
  if (!failure.empty()) {
    return E_FAIL;
  }
  const LONG length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  // An empty sample may come without a pointer; one that claims bytes may not.
  if (length < 0 || FAILED(sample->GetPointer(&data)) || (length > 0 && data == nullptr)) {
    failure = "a sound sample without data";
    return E_FAIL;
  }
  const LONG kept = BytesBeforeStop(type, sample, length);
  // A dropped sample is a success and is not counted, so sound after the stop does not end the run
  // with an error.
  if (kept == 0 && length > 0) {
    return S_OK;  // wholly after the stop
  }
  ++samples;
  bytes += static_cast<uint64_t>(kept);
  if (outputKind == Kind::kNowhere) {
    return S_OK;
  }
  // Past the test for nowhere, a null writer means Close or Abandon has already run.
  if (writer == nullptr) {
    failure = "the sound file is already closed";
    return E_FAIL;
  }
  // Covers the case where no format was taken on connection; otherwise it returns at once.
  if (!TakeFormat(type)) {
    return E_FAIL;
  }
  std::string error;
  // AAC blocks are never cut in part, so the count taken from the times still belongs to all the
  // bytes kept.
  const size_t frames = outputKind == Kind::kAdts ? AacFramesIn(type, sample) : 1;
  if (!writer->Write(data, static_cast<size_t>(kept), &error, frames)) {
    failure = error;
    return E_FAIL;
  }
  return S_OK;
}

// Only the first call closes and reports the result. Later ones return true, even after a failure,
// which remains available through Failed and Commit.
bool AudioOutput::Close(std::string* error) {
  std::lock_guard guard(lock);
  if (writer == nullptr) {
    return true;
  }
  std::string closeError;
  const bool closed = writer->Close(&closeError);
  writer = nullptr;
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

// Returns null with `error` set when the name or format is not understood or the output cannot be
// prepared. For an empty path the object has no writer and only counts.
std::shared_ptr<AudioOutput> OpenAudioOutput(const std::string& path, const std::string& format,
                                             Overwrite overwrite, std::string* error,
                                             bool ownThread) {
  AudioOutput::Kind kind = AudioOutput::Kind::kNowhere;
  if (!AudioOutput::KindForName(path, format, &kind, error)) {
    return nullptr;
  }
  std::unique_ptr<AudioFileWriter> writer;
  if (kind != AudioOutput::Kind::kNowhere) {
    // The writer has no kind for nowhere, so the two enumerations are matched by hand; a kind not
    // named here would be written as raw bytes.
    const AudioFileWriter::Kind fileKind =
        kind == AudioOutput::Kind::kWav    ? AudioFileWriter::Kind::kWav
        : kind == AudioOutput::Kind::kAdts ? AudioFileWriter::Kind::kAdts
        : kind == AudioOutput::Kind::kAmr  ? AudioFileWriter::Kind::kAmr
                                           : AudioFileWriter::Kind::kRaw;
    std::unique_ptr<OutputFile> file = OutputFile::Prepare(path, overwrite, error, ownThread);
    if (file == nullptr) {
      return nullptr;
    }
    writer = AudioFileWriter::Create(std::move(file), fileKind);
  }
  return std::make_shared<AudioOutput>(kind, std::move(writer));
}

}  // namespace tarvilo
