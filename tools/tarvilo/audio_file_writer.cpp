/*
 * Builds a sound file piece by piece on an OutputFile it owns. SetFormat stores the format and
 * writes whatever must come before the data, Write appends blocks, Close goes back to fill in the
 * WAV sizes, and Commit puts the result in place. Writes that append go through Put, which sets
 * `failed` on the first error; from then on Write refuses data and Close leaves the header alone.
 * `dataOffset` and `dataBytes` carry what CompleteHeader needs to work out the sizes.
 */
#include "audio_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvilo {
namespace {

constexpr size_t kJunkBodyBytes = 28;  // exactly the body of the 'ds64' chunk it makes room for
constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatRawAac = 0x00FF;
constexpr size_t kAdtsHeaderBytes = 7;         // without a CRC
constexpr size_t kAdtsMaxFrameBytes = 0x1FFF;  // a 13-bit length that counts the header
constexpr char kAmrMagic[] = "#!AMR\n";

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, uint16_t(v));
  Put16(out, uint16_t(v >> 16));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, uint32_t(v));
  Put32(out, uint32_t(v >> 32));
}
// A chunk identifier is its four characters in file order: written as a little-endian word,
// the first character comes first.
constexpr uint32_t Tag(const char (&text)[5]) {
  // "RIFF" becomes 0x46464952, which Put32 stores as 52 49 46 46. The uint8_t casts keep a
  // negative char from spreading its sign into the other bytes.
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}
void PutTag(std::vector<uint8_t>& out, uint32_t tag) {
  Put32(out, tag);
}

uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

}  // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::Create(std::unique_ptr<OutputFile> output,
                                                         Kind kind, uint64_t riffSizeLimit) {
  return std::unique_ptr<AudioFileWriter>(
      new AudioFileWriter(std::move(output), kind, riffSizeLimit));
}

AudioFileWriter::AudioFileWriter(std::unique_ptr<OutputFile> file, Kind fileKind, uint64_t limit)
    : output(std::move(file)), kind(fileKind), riffSizeLimit(limit) {}

// Closes the output but does not commit it; an error here has nobody to go to, so a caller who
// cares calls Close first.
AudioFileWriter::~AudioFileWriter() {
  std::string ignored;
  Close(&ignored);
}

bool AudioFileWriter::Put(const void* data, size_t bytes, std::string* error) {
  if (!output->Write(data, bytes, error)) {
    failed = true;
    return false;
  }
  return true;
}

// Formats after the first are ignored and reported as success, so a caller may pass one with every
// sample.
bool AudioFileWriter::SetFormat(const uint8_t* format, size_t formatBytes, std::string* error) {
  if (haveFormat) {
    return true;
  }
  if (format == nullptr || formatBytes < 16) {
    *error = "the sound format is not a wave format";
    return false;
  }
  const uint16_t tag = Get16(format);
  // PCM is cut to the 16 bytes it needs, even when the block carries a cbSize.
  size_t bodyBytes = 16;
  if (tag != kWaveFormatPcm && formatBytes >= 18) {
    // Compressed formats keep their extra bytes (an AAC configuration, for example).
    const size_t extra = Get16(format + 16);
    // The extra bytes are limited to those really present: a 20-byte block whose cbSize says 10
    // gives 18 + min(10, 2) = 20, and cbSize is rewritten as 2 below.
    bodyBytes = 18 + std::min(extra, formatBytes - 18);
  }
  fmtChunk.assign(format, format + bodyBytes);
  if (bodyBytes >= 18) {
    // cbSize must describe what is actually written.
    const uint16_t extra = uint16_t(bodyBytes - 18);
    fmtChunk[16] = uint8_t(extra);
    fmtChunk[17] = uint8_t(extra >> 8);
  }
  blockAlign = Get16(format + 12);
  if (kind == Kind::kAdts) {
    // AudioSpecificConfig, most significant bit first: object type (5 bits), sampling
    // frequency index (4), channel configuration (4).
    if (tag != kWaveFormatRawAac || bodyBytes < 20) {
      *error = "the sound is not raw AAC with its configuration, which a .aac file needs";
      return false;
    }
    // The configuration bytes 12 10 give object type 2, rate index 4 and 2 channels; the profile
    // stored is then 1.
    const uint8_t objectType = format[18] >> 3;
    const uint8_t rateIndex = uint8_t((format[18] & 0x07) << 1 | format[19] >> 7);
    const uint8_t channels = (format[19] >> 3) & 0x0F;
    // The ADTS header has two bits for the profile and three for the channels, hence the limits of
    // 4 and 7.
    if (objectType < 1 || objectType > 4 || rateIndex > 12 || channels < 1 || channels > 7) {
      *error = "this AAC configuration cannot be written with ADTS headers";
      return false;
    }
    adtsProfile = uint8_t(objectType - 1);
    adtsRateIndex = rateIndex;
    adtsChannels = channels;
  }
  haveFormat = true;
  // The length leaves out the string's terminating zero, so six bytes are written.
  if (kind == Kind::kAmr && !Put(kAmrMagic, sizeof kAmrMagic - 1, error)) {
    return false;
  }
  return kind == Kind::kWav ? WriteHeader(error) : true;
}

// Everything up to the first data byte goes out in one write. With a 16-byte format that is 12 +
// 36 + 24 + 8 = 80 bytes, so the data size sits at offset 76.
bool AudioFileWriter::WriteHeader(std::string* error) {
  // Sizes that a streamed file cannot come back to complete say "unknown".
  const uint32_t unknown = output->Seekable() ? 0 : 0xFFFFFFFFu;
  std::vector<uint8_t> header;
  PutTag(header, Tag("RIFF"));
  Put32(header, unknown);  // completed by Close
  PutTag(header, Tag("WAVE"));
  PutTag(header, Tag("JUNK"));
  Put32(header, kJunkBodyBytes);
  header.insert(header.end(), kJunkBodyBytes, 0);
  PutTag(header, Tag("fmt "));
  Put32(header, uint32_t(fmtChunk.size()));
  header.insert(header.end(), fmtChunk.begin(), fmtChunk.end());
  // Chunks start on even offsets; the padding byte is not counted in the chunk's size.
  if (fmtChunk.size() % 2 != 0) {
    header.push_back(0);
  }
  PutTag(header, Tag("data"));
  Put32(header, unknown);  // completed by Close
  if (!Put(header.data(), header.size(), error)) {
    return false;
  }
  dataOffset = header.size();
  return true;
}

bool AudioFileWriter::WriteAdtsFrames(const uint8_t* data, size_t bytes, size_t frames,
                                      std::string* error) {
  // Testing for zero first keeps the division and remainder from failing. A frame may hold at most
  // 8191 - 7 = 8184 bytes.
  if (frames == 0 || bytes % frames != 0 ||
      bytes / frames + kAdtsHeaderBytes > kAdtsMaxFrameBytes) {
    *error = "a block of " + std::to_string(bytes) + " bytes does not split into " +
             std::to_string(frames) + " AAC frames that ADTS can carry";
    return false;
  }
  const size_t frameBytes = bytes / frames;
  for (size_t i = 0; i < frames; ++i) {
    // For 300-byte frames the length is 307: its top two bits are 0, the middle byte is 0x26, and
    // the low three bits make 0x7F with the fullness bits.
    const size_t length = frameBytes + kAdtsHeaderBytes;
    // Sync word 0xFFF, MPEG-4, layer 0, no CRC; profile, rate index, channel configuration;
    // the frame's length with its header; buffer fullness 0x7FF (variable rate); one raw
    // data block.
    const uint8_t header[kAdtsHeaderBytes] = {
        0xFF,
        0xF1,
        uint8_t(adtsProfile << 6 | adtsRateIndex << 2 | adtsChannels >> 2),
        uint8_t((adtsChannels & 3) << 6 | length >> 11),
        uint8_t(length >> 3),
        uint8_t((length & 7) << 5 | 0x1F),
        0xFC,
    };
    if (!Put(header, sizeof header, error) || !Put(data + i * frameBytes, frameBytes, error)) {
      return false;
    }
  }
  return true;
}

bool AudioFileWriter::Write(const uint8_t* data, size_t bytes, std::string* error, size_t frames) {
  if (closed || failed) {
    *error = "cannot write " + Path() + ": the file is closed or failed";
    return false;
  }
  if ((kind == Kind::kWav || kind == Kind::kAdts) && !haveFormat) {
    *error = "sound data arrived before its format";
    return false;
  }
  if (kind == Kind::kAdts) {
    // An empty block is skipped, since it would otherwise produce headers with no sound behind
    // them.
    if (bytes != 0 && !WriteAdtsFrames(data, bytes, frames, error)) {
      return false;
    }
  } else if (!Put(data, bytes, error)) {
    return false;
  }
  // Counts the caller's bytes only: not ADTS headers, the AMR magic or the WAV padding byte.
  dataBytes += bytes;
  // A reader downstream gets each block as soon as it is written.
  if (!output->Push(error)) {
    failed = true;
    return false;
  }
  return true;
}

bool AudioFileWriter::Close(std::string* error) {
  if (closed) {
    return !failed;
  }
  // Set before the work so that a second call, such as the destructor's, only returns the first
  // outcome. SetFormat and Put do not test it, so the header and padding can still be written
  // below.
  closed = true;
  bool ok = !failed;
  if (ok && kind == Kind::kWav) {
    if (!haveFormat) {
      // An empty, valid file: 16-bit stereo PCM at 44100 Hz.
      const uint8_t pcm[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
      ok = SetFormat(pcm, sizeof pcm, error);
    }
    const uint8_t pad = 0;
    if (ok && dataBytes % 2 != 0) {
      ok = Put(&pad, 1, error);
    }
    if (ok && output->Seekable()) {
      ok = CompleteHeader(error);
    }
  }
  std::string closeError;
  // The output is closed even after a failure, but its message then goes to `closeError` so that
  // the earlier one is kept.
  if (!output->Close(ok ? error : &closeError)) {
    ok = false;
  }
  failed = failed || !ok;
  return ok;
}

bool AudioFileWriter::CompleteHeader(std::string* error) {
  // The RIFF size leaves out its own 8-byte head: 5 data bytes after an 80-byte header give 80 + 5
  // + 1 - 8 = 78.
  const uint64_t riffBytes = dataOffset + dataBytes + (dataBytes % 2) - 8;
  const bool rf64 = riffBytes > riffSizeLimit || dataBytes > riffSizeLimit;
  std::vector<uint8_t> riff;
  PutTag(riff, rf64 ? Tag("RF64") : Tag("RIFF"));
  Put32(riff, rf64 ? 0xFFFFFFFFu : uint32_t(riffBytes));
  PutTag(riff, Tag("WAVE"));
  // The 12-byte head and the 36-byte 'ds64' chunk together cover exactly the old head and the
  // 'JUNK' chunk, so 'fmt ' and the data stay where they are.
  if (rf64) {
    PutTag(riff, Tag("ds64"));
    Put32(riff, kJunkBodyBytes);
    Put64(riff, riffBytes);
    Put64(riff, dataBytes);
    Put64(riff, blockAlign != 0 ? dataBytes / blockAlign : 0);
    Put32(riff, 0);  // no table of other chunk sizes
  }
  std::vector<uint8_t> dataSize;
  Put32(dataSize, rf64 ? 0xFFFFFFFFu : uint32_t(dataBytes));
  return output->WriteAt(0, riff.data(), riff.size(), error) &&
         output->WriteAt(dataOffset - 4, dataSize.data(), dataSize.size(), error);
}

bool AudioFileWriter::Commit(std::string* error) {
  if (!closed && !Close(error)) {
    return false;
  }
  return !failed && output->Commit(error);
}

// Setting both flags turns later Write, Close and Commit calls into refusals, so nothing touches
// the abandoned output again.
void AudioFileWriter::Abandon() {
  closed = true;
  failed = true;
  output->Abandon();
}

}  // namespace tarvilo
