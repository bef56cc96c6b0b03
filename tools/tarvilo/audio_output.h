// Sound out of `tarvilo play`: a sink for the graph's audio renderer that writes what the
// "Audio" pin delivers.
//
// How the play command uses it:
//   std::string error;
//   std::shared_ptr<tarvilo::AudioOutput> audio = tarvilo::OpenAudioOutput(path, &error);
//   if (!audio) { report error; exit non-zero }
//   AudioRendererOptions options;
//   options.sink = audio;                     // a graph::SampleSink
//   TarviloCreateAudioRenderer(options, &renderer);
//   ... run the graph to completion ...
//   if (!audio->Close(&error)) { report error }   // completes the WAV header
//   audio->Failed(&error) tells whether a write failed while streaming (the renderer then
//   also reported EC_ERRORABORT).
//
// The path decides the output: "*.wav" (any case) is a WAV file in the pin's own format
// (16-bit PCM at the track's rate and channel count), completed with its sizes on Close and
// turned into RF64 past 4 GiB; "*.aac" is an ADTS stream of the raw AAC frames a pin passes
// through, "*.amr" an AMR file of the AMR frames one passes through; an empty path sends
// the sound nowhere (it is still counted); any other name receives the raw sample bytes.
// Whether an output can hold what a pin delivers is asked before connecting (CanHold).
//
// PCM ends where the segment ends: of a sample that runs past the segment's stop only the
// whole frames before the stop are kept, so that `--stop` gives exactly that much sound (and
// a decoder's padding after the track's last frame is not written).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio_file_writer.h"
#include "graph/sample_sink.h"

namespace tarvilo {

class AudioOutput final : public graph::SampleSink {
 public:
  enum class Kind { kNowhere, kWav, kRaw, kAdts, kAmr };

  static Kind KindForPath(const std::string& path);

  // Whether this output can hold the sound of `type` (a pin's media type); else false with a
  // one-line reason that names what would hold it.
  bool CanHold(const AM_MEDIA_TYPE& type, std::string* reason) const;
  // Closes the output and deletes its file: for an output that got no sound.
  void Discard();

  // Use OpenAudioOutput.
  AudioOutput(Kind kind, std::unique_ptr<AudioFileWriter> writer);
  ~AudioOutput() override;

  // graph::SampleSink, on the renderer's threads.
  void OnConnect(const AM_MEDIA_TYPE& type) override;
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Completes and closes the file; later samples are refused. Safe to call more than once.
  bool Close(std::string* error);
  // Whether writing failed while streaming, with the reason.
  bool Failed(std::string* error) const;

  Kind kind() const { return outputKind; }
  uint64_t Bytes() const;
  uint64_t Samples() const;

 private:
  bool TakeFormat(const AM_MEDIA_TYPE& type);  // caller holds lock
  // The bytes of a sample of `length` bytes stamped [start, stop) that lie before the
  // segment's stop. Caller holds lock.
  LONG BytesBeforeStop(const AM_MEDIA_TYPE& type, IMediaSample* sample, LONG length) const;
  // The number of AAC frames (1024 samples each) in a sample, from its times.
  static size_t AacFramesIn(const AM_MEDIA_TYPE& type, IMediaSample* sample);

  const Kind outputKind;
  mutable std::mutex lock;
  // Guarded by lock.
  std::unique_ptr<AudioFileWriter> writer;  // null for kNowhere and once closed
  bool haveFormat = false;
  std::string failure;
  uint64_t bytes = 0;
  uint64_t samples = 0;
  REFERENCE_TIME segmentLength = INT64_MAX;  // stream time of the segment's stop
};

// Opens the output that `path` names (see above). Returns null and sets *error when the file
// cannot be created.
std::shared_ptr<AudioOutput> OpenAudioOutput(const std::string& path, std::string* error);

}  // namespace tarvilo
