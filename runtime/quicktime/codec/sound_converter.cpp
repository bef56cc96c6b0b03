#include "sound_converter.h"

#include <algorithm>
#include <cstring>

#include "codec_tags.h"
#include "extension_atoms.h"

namespace qts::codec {
namespace {

// Largest input record taken from the procedure, and largest 'wave' parameter block.
constexpr int64_t kMaxRecordBytes = 256ll << 20;
constexpr uint32_t kMaxWaveBytes = 1u << 20;
// Stored PCM is decoded this many frames at a time, so that little waits in `pcm`.
constexpr size_t kPcmFramesPerPacket = 4096;
// Self-framing data goes through the parser this many bytes at a time.
constexpr size_t kParseChunkBytes = 4096;
// Guards against a procedure that keeps handing back empty records.
constexpr int kMaxEmptyRecordsInARow = 1024;

}  // namespace

OSErr SoundConversion::Open(const SoundComponentData& input, const SoundComponentData& output,
                            std::unique_ptr<SoundConversion>* conversion) {
  if (output.format != kSoundNotCompressed && output.format != k16BitLittleEndianFormat) {
    return badFormat;
  }
  // A rate of 0 is one that 16.16 cannot hold (65536 Hz and above): the stream's own rate,
  // as its configuration or its description's 'wave' parameters give it, is kept.
  if (output.sampleSize != 16 || output.numChannels <= 0 ||
      output.numChannels > kMaxSoundChannels ||
      (output.sampleRate != 0 && (output.sampleRate >> 16) == 0)) {
    return paramErr;
  }
  SoundFormat format;
  if (!ResolveSoundFormat(input, nullptr, 0, &format)) {
    return badFormat;
  }
  std::unique_ptr<SoundConversion> c(new SoundConversion());
  c->input = input;
  c->input.buffer = nullptr;
  c->outputChannels = output.numChannels;
  c->outputRate = int(output.sampleRate >> 16);
  *conversion = std::move(c);
  return noErr;
}

OSErr SoundConversion::SetInfo(OSType selector, const void* info) {
  std::lock_guard<std::mutex> guard(lock);
  if (selector == siClientAcceptsVBR) {
    return noErr;  // variable-rate input is always welcome here
  }
  if (selector != siDecompressionParams) {
    return siUnknownInfoType;
  }
  if (info == nullptr) {
    return paramErr;
  }
  // The 'wave' atom, header included, big-endian; a bare list of atoms is taken too.
  const auto* bytes = static_cast<const uint8_t*>(info);
  const uint32_t size = LoadBE32(bytes);
  if (size < 8 || size > kMaxWaveBytes) {
    return paramErr;
  }
  if (LoadBE32(bytes + 4) == siDecompressionParams) {
    waveAtoms.assign(bytes + 8, bytes + size);
  } else {
    waveAtoms.assign(bytes, bytes + size);
  }
  return noErr;  // the decoder takes them at the next BeginConversion
}

OSErr SoundConversion::BeginConversion() {
  std::lock_guard<std::mutex> guard(lock);
  return BeginLocked();
}

OSErr SoundConversion::BeginLocked() {
  // Every run starts with a fresh decoder: flushing leaves some decoders' state behind.
  decoder.reset();
  if (!ResolveSoundFormat(input, waveAtoms.data(), waveAtoms.size(), &format)) {
    return badFormat;
  }
  decoder = SoundDecoder::Create(format, outputChannels, outputRate);
  if (!decoder) {
    return badFormat;
  }
  running = true;
  sourceDone = false;
  drained = false;
  record.clear();
  recordRead = 0;
  packetBytes = 0;
  pcm.clear();
  pcmRead = 0;
  return noErr;
}

OSErr SoundConversion::FillBuffer(SoundConverterFillBufferDataUPP proc, void* refCon,
                                  void* outputBuffer, uint32_t outputBytes, uint32_t* bytesWritten,
                                  uint32_t* framesWritten, uint32_t* outputFlags) {
  if (bytesWritten) {
    *bytesWritten = 0;
  }
  if (framesWritten) {
    *framesWritten = 0;
  }
  if (outputFlags) {
    *outputFlags = 0;
  }
  if (proc == nullptr || (outputBuffer == nullptr && outputBytes > 0)) {
    return paramErr;
  }
  std::lock_guard<std::mutex> guard(lock);
  if (!running) {
    // A conversion that was not begun begins here.
    const OSErr begun = BeginLocked();
    if (begun != noErr) {
      return begun;
    }
  }
  lastOutputBytes = outputBytes;
  const size_t frameBytes = size_t(decoder->OutputFrameBytes());
  const size_t capacity = outputBytes / frameBytes * frameBytes;
  auto* out = static_cast<uint8_t*>(outputBuffer);
  size_t written = 0;
  int emptyRecords = 0;
  while (written < capacity) {
    if (PcmLeft() > 0) {
      const size_t n = std::min(PcmLeft(), capacity - written);
      std::memcpy(out + written, pcm.data() + pcmRead, n);
      written += n;
      pcmRead += n;
      continue;
    }
    CompactPcm();
    if (DecodeNextPacket()) {
      continue;
    }
    if (!sourceDone) {
      if (!PullRecord(proc, refCon)) {
        sourceDone = true;
      } else if (record.empty() && ++emptyRecords > kMaxEmptyRecordsInARow) {
        sourceDone = true;
      }
      continue;
    }
    if (!drained) {
      decoder->Drain(&pcm);
      drained = true;
      continue;
    }
    break;
  }
  // A full block that used up everything decoded so far: ask for more input now, so that the
  // flag below tells the truth and the caller is not sent back for an empty block.
  if (PcmLeft() == 0 && recordRead >= record.size() && !sourceDone) {
    if (!PullRecord(proc, refCon)) {
      sourceDone = true;
    }
  }
  if (sourceDone && !drained && PcmLeft() == 0 && recordRead >= record.size()) {
    CompactPcm();
    decoder->Drain(&pcm);
    drained = true;
  }
  if (bytesWritten) {
    *bytesWritten = uint32_t(written);
  }
  if (framesWritten) {
    *framesWritten = uint32_t(written / frameBytes);
  }
  const bool leftOver = PcmLeft() > 0 || recordRead < record.size() || !sourceDone || !drained;
  if (outputFlags) {
    *outputFlags = leftOver ? kSoundConverterHasLeftOverData : 0;
  }
  return noErr;
}

OSErr SoundConversion::EndConversion(void* outputBuffer, uint32_t* framesWritten,
                                     uint32_t* bytesWritten) {
  std::lock_guard<std::mutex> guard(lock);
  if (framesWritten) {
    *framesWritten = 0;
  }
  if (bytesWritten) {
    *bytesWritten = 0;
  }
  if (!running) {
    return noErr;
  }
  if (!drained) {
    // Whatever input is still waiting is decoded; nothing more is pulled.
    while (DecodeNextPacket()) {
    }
    decoder->Drain(&pcm);
    drained = true;
  }
  // The call has no size: at most what the latest FillBuffer was allowed to write.
  const size_t frameBytes = size_t(decoder->OutputFrameBytes());
  size_t n = std::min(PcmLeft(), size_t(lastOutputBytes) / frameBytes * frameBytes);
  if (outputBuffer == nullptr) {
    n = 0;
  }
  if (n > 0) {
    std::memcpy(outputBuffer, pcm.data() + pcmRead, n);
  }
  if (framesWritten) {
    *framesWritten = uint32_t(n / frameBytes);
  }
  if (bytesWritten) {
    *bytesWritten = uint32_t(n);
  }
  running = false;
  pcm.clear();
  pcmRead = 0;
  record.clear();
  recordRead = 0;
  return noErr;
}

bool SoundConversion::PullRecord(SoundConverterFillBufferDataUPP proc, void* refCon) {
  record.clear();
  recordRead = 0;
  packetBytes = 0;
  SoundComponentDataPtr data = nullptr;
  const bool more = proc(&data, refCon) != 0;
  if (!more || data == nullptr) {
    return false;
  }
  int64_t bytes = -1;
  int64_t commonFrameSize = 0;
  if (data->flags & kExtendedSoundData) {
    const auto* extended = reinterpret_cast<const ExtendedSoundComponentData*>(data);
    if (extended->extendedFlags & kExtendedSoundBufferSizeValid) {
      bytes = extended->bufferSize;
    }
    if (extended->extendedFlags & kExtendedSoundCommonFrameSizeValid) {
      commonFrameSize = extended->commonFrameSize;
    }
  }
  if (bytes < 0 && format.blockBytes > 0 && format.framesPerBlock > 0 && data->sampleCount > 0) {
    // Only the frame count is known: the bytes of that many blocks.
    bytes = int64_t(data->sampleCount) / format.framesPerBlock * format.blockBytes;
  }
  if (bytes <= 0 || bytes > kMaxRecordBytes || data->buffer == nullptr) {
    return true;  // nothing usable in this record; the procedure may have more
  }
  record.assign(data->buffer, data->buffer + bytes);
  parsing = false;
  if (commonFrameSize > 0) {
    packetBytes = size_t(commonFrameSize);
  } else if (format.blockBytes > 0) {
    const size_t blocks =
        format.framesPerBlock == 1 ? kPcmFramesPerPacket : 1;  // IMA packets one at a time
    packetBytes = size_t(format.blockBytes) * blocks;
  } else if (format.selfFraming) {
    parsing = true;
    packetBytes = kParseChunkBytes;
  } else if (format.framesPerPacket > 0 && data->sampleCount > 0) {
    // A run of equal-sized packets of known duration: the frame count gives their number.
    const int64_t packets = int64_t(data->sampleCount) / format.framesPerPacket;
    if (packets > 0 && bytes % packets == 0) {
      packetBytes = size_t(bytes / packets);
    }
  }
  return true;
}

bool SoundConversion::DecodeNextPacket() {
  if (recordRead >= record.size()) {
    return false;
  }
  size_t n = record.size() - recordRead;
  if (packetBytes > 0) {
    n = std::min(n, packetBytes);
  }
  // A partial block at the end of a record of fixed blocks holds no whole frame.
  if (format.blockBytes > 0 && packetBytes > 0 && n % size_t(format.blockBytes) != 0 &&
      n < size_t(format.blockBytes)) {
    recordRead = record.size();
    return false;
  }
  if (parsing) {
    decoder->Parse(record.data() + recordRead, n, &pcm);
  } else {
    decoder->Decode(record.data() + recordRead, n, &pcm);
  }
  recordRead += n;
  return true;
}

void SoundConversion::CompactPcm() {
  if (pcmRead > 0 && pcmRead == pcm.size()) {
    pcm.clear();
    pcmRead = 0;
  }
}

}  // namespace qts::codec
