// A sound converter: compressed or stored sound in, interleaved signed 16-bit samples out,
// with input pulled through the caller's data procedure.
//
// The procedure hands back SoundComponentData records, or ExtendedSoundComponentData ones
// (flags kExtendedSoundData): `desc.buffer` holds `bufferSize` bytes (or, without
// kExtendedSoundBufferSizeValid, the bytes of `desc.sampleCount` frames), in packets of
// `commonFrameSize` bytes when kExtendedSoundCommonFrameSizeValid is set. A record is copied
// when it arrives, so the caller may reuse its buffer at once. FillBuffer reports
// kSoundConverterHasLeftOverData while output or input remains; once the procedure has
// answered false and every sample has been handed out, the flag is clear and
// EndConversion has nothing more to give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/quicktime.h"
#include "sound_decoder.h"
#include "sound_format.h"

namespace qts::codec {

class SoundConversion {
 public:
  // paramErr for a bad record; badFormat when no decoder serves the input or the output is
  // not 16-bit PCM.
  static OSErr Open(const SoundComponentData& input, const SoundComponentData& output,
                    std::unique_ptr<SoundConversion>* conversion);

  OSErr SetInfo(OSType selector, const void* info);
  OSErr BeginConversion();
  OSErr FillBuffer(SoundConverterFillBufferDataUPP proc, void* refCon, void* outputBuffer,
                   uint32_t outputBytes, uint32_t* bytesWritten, uint32_t* framesWritten,
                   uint32_t* outputFlags);
  OSErr EndConversion(void* outputBuffer, uint32_t* framesWritten, uint32_t* bytesWritten);

 private:
  SoundConversion() = default;
  OSErr BeginLocked();
  // Takes the next record from the procedure; false when it has no more.
  bool PullRecord(SoundConverterFillBufferDataUPP proc, void* refCon);
  // Decodes the next packet of the current record into `pcm`; false when none is left.
  bool DecodeNextPacket();
  size_t PcmLeft() const { return pcm.size() - pcmRead; }
  void CompactPcm();

  // Set once in Open, or by SetInfo before the first conversion.
  SoundComponentData input{};
  int outputChannels = 0;
  int outputRate = 0;
  std::vector<uint8_t> waveAtoms;  // the atoms inside the 'wave' parameters

  // Guarded by `lock`; a converter serves one stream at a time.
  std::mutex lock;
  SoundFormat format;
  std::unique_ptr<SoundDecoder> decoder;
  bool running = false;
  bool sourceDone = false;
  bool drained = false;
  std::vector<uint8_t> record;  // the current record's bytes, copied
  size_t recordRead = 0;
  size_t packetBytes = 0;    // 0: the rest of the record is one packet
  bool parsing = false;      // the record is cut by the codec's parser
  std::vector<uint8_t> pcm;  // decoded samples not yet handed out, from pcmRead on
  size_t pcmRead = 0;
  uint32_t lastOutputBytes = 0;  // capacity of the latest FillBuffer, for EndConversion
};

}  // namespace qts::codec
