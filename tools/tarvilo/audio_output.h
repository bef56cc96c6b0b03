// Sound out of `tarvilo play`: a sink for the graph's audio renderer that writes what the
// "Audio" pin delivers.
//
// How the play command uses it:
//   std::string error;
//   std::shared_ptr<tarvilo::AudioOutput> audio =
//       tarvilo::OpenAudioOutput(path, "", Overwrite::kAsk, &error);
//   if (!audio) { report error; exit non-zero }
//   AudioRendererOptions options;
//   options.sink = audio;                     // a graph::SampleSink
//   TarviloCreateAudioRenderer(options, &renderer);
//   ... run the graph to completion ...
//   if (!audio->Close(&error)) { report error }   // completes the WAV header
//   audio->Failed(&error) tells whether a write failed while streaming (the renderer then
//   also reported EC_ERRORABORT).
//   audio->Commit(&error) puts the file in place once the whole run succeeded; Abandon
//   removes what this run wrote instead (output_file.h).
//
// The name, or a format named apart from it, decides the output: "*.wav" (any case) is a
// WAV file in the pin's own format (16-bit PCM at the track's rate and channel count),
// completed with its sizes on Close and turned into RF64 past 4 GiB, or streamed with
// unknown sizes where it cannot seek (standard output "-", FIFOs and devices, which get WAV
// when their name asks for nothing else); "*.aac" is an ADTS stream of the raw AAC frames a
// pin passes through, "*.amr" an AMR file of the AMR frames one passes through; "*.raw" and
// "*.pcm" receive the raw sample bytes; an empty name sends the sound nowhere (it is still
// counted). Any other name is refused. Whether an output can hold what a pin delivers is
// asked before connecting (CanHold).
//
// PCM ends where the segment ends: of a sample that runs past the segment's stop only the
// whole frames before the stop are kept, so that `--stop` gives exactly that much sound (and
// a decoder's padding after the track's last frame is not written). A picture limit's end
// (EndAt) cuts it the same way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio_file_writer.h"
#include "graph/sample_sink.h"

namespace tarvilo {

// Where the sound of a play limited to N pictures ends: at the stop time of the Nth picture
// delivered (stream time, so from --start on). The pictures' sink reports each picture it
// takes; a sound pin waits before it takes a block until the pictures cover that block or
// the last picture is in, so the sound never runs past an end that is not known yet. When
// the pictures end before the limit (or the play stops, or a seek flushes it) the sound goes
// on uncut.
class PictureLimit {
 public:
  static constexpr REFERENCE_TIME kNoEnd = INT64_MAX;

  // A picture ending at `stop` was taken; `last`: it was the Nth.
  void Picture(REFERENCE_TIME stop, bool last);
  // No picture comes any more: the waiters go on, uncut unless the end is already known.
  void Release();
  // Waits until the pictures reach `stop`, the end is known or no picture comes any more;
  // returns the end (kNoEnd while there is none).
  REFERENCE_TIME WaitUntilCovered(REFERENCE_TIME stop);

 private:
  std::mutex lock;
  std::condition_variable changed;
  // Guarded by lock.
  REFERENCE_TIME reached = INT64_MIN;
  REFERENCE_TIME end = kNoEnd;
  bool released = false;
};

class AudioOutput final : public graph::SampleSink {
 public:
  enum class Kind { kNowhere, kWav, kRaw, kAdts, kAmr };

  // The kind that `name` asks for, or `format` (wav, aac, amr, raw; empty: by the name) when
  // given. False with a one-line reason for a name that asks for no kind we write.
  static bool KindForName(const std::string& name, const std::string& format, Kind* kind,
                          std::string* error);

  // Whether this output can hold the sound of `type` (a pin's media type); else false with a
  // one-line reason that names what would hold it.
  bool CanHold(const AM_MEDIA_TYPE& type, std::string* reason) const;
  static bool KindCanHold(Kind kind, const AM_MEDIA_TYPE& type, std::string* reason);
  // Puts the closed file in place, or removes what this run wrote (output_file.h).
  bool Commit(std::string* error);
  void Abandon();

  // Use OpenAudioOutput.
  AudioOutput(Kind kind, std::unique_ptr<AudioFileWriter> writer);
  ~AudioOutput() override;

  // graph::SampleSink, on the renderer's threads.
  void OnConnect(const AM_MEDIA_TYPE& type) override;
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override;
  void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Ends the sound at stream time `end` (a picture limit's) as the segment's stop would.
  void EndAt(REFERENCE_TIME end);
  // Of a sample of `length` bytes stamped from `start` to `stop`, the bytes before stream
  // time `end`: for PCM the whole frames before it (a stop is truncated to 100 ns, so the
  // nearest frame boundary is the one meant), any other sound whole or not at all.
  static LONG BytesBefore(const AM_MEDIA_TYPE& type, REFERENCE_TIME start, REFERENCE_TIME stop,
                          LONG length, REFERENCE_TIME end);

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
  const std::unique_ptr<AudioFileWriter> file;  // null for kNowhere
  AudioFileWriter* writer;                      // the file until it is closed, then null
  bool haveFormat = false;
  std::string failure;
  uint64_t bytes = 0;
  uint64_t samples = 0;
  REFERENCE_TIME segmentLength = INT64_MAX;  // stream time of the segment's stop
  REFERENCE_TIME endAt = INT64_MAX;          // stream time of a picture limit's end
};

// Opens the output that `path` (and `format`) name (see above). Returns null and sets *error
// when the name asks for no kind we write or the file cannot be created. `ownThread` writes
// an output that may wait from a thread of its own (output_file.h).
std::shared_ptr<AudioOutput> OpenAudioOutput(const std::string& path, const std::string& format,
                                             Overwrite overwrite, std::string* error,
                                             bool ownThread = false);

}  // namespace tarvilo
