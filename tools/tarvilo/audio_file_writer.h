// Writes delivered sound to an output (output_file.h): a WAV file in the stream's own format,
// the raw bytes, an ADTS stream of raw AAC frames (.aac) or an AMR file ("#!AMR\n" and the
// frames as stored). A WAV file's header is written with zero sizes first and completed by
// Close, so a file that was not closed is recognisably unfinished. Past the 4 GiB a RIFF file
// can describe, Close turns the file into RF64 (the room for its 'ds64' chunk is reserved up
// front as a 'JUNK' chunk, which every WAV reader skips). An output that cannot seek back (a
// pipe, standard output) gets a streamed WAV: its sizes say "unknown" (0xFFFFFFFF) from the
// start, and readers take the data to the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace tarvilo {

class AudioFileWriter {
 public:
  enum class Kind { kWav, kRaw, kAdts, kAmr };

  // Largest RIFF or data chunk size a plain WAV file can carry. Tests lower it to reach the
  // RF64 path without writing gigabytes.
  static constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFu;

  // Writes into `output`, which it then owns.
  static std::unique_ptr<AudioFileWriter> Create(std::unique_ptr<OutputFile> output, Kind kind,
                                                 uint64_t riffSizeLimit = kRiffSizeLimit);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // The stream's WAVEFORMATEX block as the pin describes it (18 bytes, then cbSize bytes;
  // anything after that is the pin's own trailer and is not written). Only the first format
  // counts; the WAV header (or the AMR file's magic) is written here. A block shorter than 16
  // bytes is refused; so is, for ADTS, one without a two-byte AudioSpecificConfig that ADTS
  // headers can express (AAC Main, LC, SSR or LTP; a rate index up to 12; 1 to 7 channels).
  bool SetFormat(const uint8_t* format, size_t formatBytes, std::string* error);

  // Appends sound data. A WAV or ADTS file needs its format first. For ADTS the bytes are
  // `frames` raw AAC frames of equal size, each written behind a header of its own.
  bool Write(const uint8_t* data, size_t bytes, std::string* error, size_t frames = 1);

  // Completes the header and closes the file; safe to call more than once. A WAV file that
  // never got a format is completed as 16-bit stereo 44100 Hz PCM with no data.
  bool Close(std::string* error);
  // Puts the closed file in place (output_file.h); Abandon removes what this run wrote.
  bool Commit(std::string* error);
  void Abandon();

  uint64_t DataBytes() const { return dataBytes; }
  const std::string& Path() const { return output->Name(); }

 private:
  AudioFileWriter(std::unique_ptr<OutputFile> output, Kind kind, uint64_t riffSizeLimit);
  bool WriteHeader(std::string* error);
  bool CompleteHeader(std::string* error);  // seekable outputs: the sizes, RF64 when needed
  bool WriteAdtsFrames(const uint8_t* data, size_t bytes, size_t frames, std::string* error);
  bool Put(const void* data, size_t bytes, std::string* error);

  const std::unique_ptr<OutputFile> output;
  bool closed = false;
  const Kind kind;
  const uint64_t riffSizeLimit;
  std::vector<uint8_t> fmtChunk;  // the 'fmt ' chunk's body
  bool haveFormat = false;
  uint16_t blockAlign = 0;  // from the format; 0 when unknown (sample count then 0)
  uint8_t adtsProfile = 0;  // ADTS: the audio object type less 1
  uint8_t adtsRateIndex = 0;
  uint8_t adtsChannels = 0;
  uint64_t dataOffset = 0;  // file offset of the first data byte
  uint64_t dataBytes = 0;   // bytes appended so far
  bool failed = false;      // a write failed; later writes fail too
};

}  // namespace tarvilo
