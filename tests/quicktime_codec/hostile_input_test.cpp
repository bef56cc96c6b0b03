// Mutated decoder configurations and packets from hostile files: every parse stays inside
// its bytes and every decode ends with an error or a picture, never a crash (the sanitizer
// build checks the reads).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "atom_writer.h"
#include "codec/codec_tags.h"
#include "codec/decompression_sequence.h"
#include "codec/extension_atoms.h"
#include "codec/sound_converter.h"
#include "codec/sound_format.h"

namespace qts::codec {
namespace {

using qtcodec_test::Atom;
using qtcodec_test::Concat;
using qtcodec_test::Esds;

// Makes one to four random edits to its own copy, so the caller's bytes stay as they were. A cut
// at offset 5 of 12 bytes leaves 5; a cut at offset 0 leaves none, and the loop then stops, since
// the modulo by the size needs at least one byte.
std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, std::mt19937* random) {
  const int edits = 1 + int((*random)() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = (*random)() % bytes.size();
    switch ((*random)() % 3) {
      case 0:
        bytes[at] = uint8_t((*random)());
        break;
      case 1:
        bytes.resize(at);  // cut short
        break;
      default:
        bytes[at] = 0xFF;  // sizes and lengths at their largest
        break;
    }
  }
  return bytes;
}

TEST(HostileInput, MutatedExtensionAtomsParseInsideTheirBytes) {
  const std::vector<uint8_t> valid = Concat(
      {Atom("fiel", {2, 9}),
       Atom("wave", Concat({Atom("frma", {'m', 'p', '4', 'a'}), Esds(0x40, {0x12, 0x10}),
                            Atom("enda", {0, 1}), Atom("alac", std::vector<uint8_t>(28, 0))})),
       Atom("avcC", {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x1F})});
  // The fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int i = 0; i < 3000; ++i) {
    // Each round starts again from the valid atoms, so edits do not pile up and most of the
    // structure survives to lead the parsers deeper.
    const std::vector<uint8_t> bytes = Mutate(valid, &random);
    // A copy of exactly the bytes, so that the sanitizer sees any read past them.
    std::vector<uint8_t> exact(bytes);
    (void)ExtradataFromAtoms(exact.data(), exact.size());
    (void)FindAtom(exact.data(), exact.size(), FourCC('e', 'n', 'd', 'a'));
    // The rate is 16.16 fixed point: 44100 << 16 is 0xAC440000, which needs the unsigned literal
    // because it is above the largest int32_t.
    SoundComponentData in{0, kMPEG4AudioFormat, 2, 16, 44100u << 16, 0, nullptr, 0};
    SoundFormat format;
    (void)ResolveSoundFormat(in, exact.data(), exact.size(), &format);
    in.format = kAppleLosslessFormat;
    (void)ResolveSoundFormat(in, exact.data(), exact.size(), &format);
    // Skipping 8 bytes steps over the first atom's size and type. The guard keeps the subtraction
    // from wrapping round to a huge length.
    if (exact.size() > 8) {
      (void)ParseEsds(exact.data() + 8, exact.size() - 8);
    }
  }
}

TEST(HostileInput, GarbageSamplesFailWithoutTouchingTheWorld) {
  // Two bytes per pixel make rows of 128 bytes. The world keeps a bare pointer into this vector,
  // so it must not be resized while a sequence may write there.
  std::vector<uint8_t> pixels(64 * 48 * 2, 0x42);
  auto world =
      std::make_shared<GraphicsWorld>(GraphicsWorld{kYUVSPixelFormat, 64, 48, pixels.data(), 128});
  std::mt19937 random(99);
  for (OSType cType :
       {FourCC('a', 'v', 'c', '1'), FourCC('j', 'p', 'e', 'g'), FourCC('p', 'n', 'g', ' '),
        FourCC('a', 'p', 'c', 'n'), FourCC('r', 'l', 'e', ' ')}) {
    ImageFormat format;
    format.cType = cType;
    format.width = 64;
    format.height = 48;
    format.depth = 24;
    // The same kind of damaged avcC atom goes to every codec in the list, including those that are
    // not H.264.
    format.extensions = Mutate(Atom("avcC", {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 4, 0x67}), &random);
    OSErr error = noErr;
    auto sequence = DecompressionSequence::Create(format, world, nullptr, &error);
    if (!sequence) {
      continue;  // a configuration the decoder refuses is a clean failure too
    }
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> sample(1 + random() % 3000);
      for (auto& b : sample) {
        b = uint8_t(random());
      }
      // Taken anew for each sample: garbage may decode to a picture and change the pixels, so a
      // failed decode is compared with the state just before it, not with the first fill.
      const std::vector<uint8_t> before = pixels;
      if (sequence->DecodeFrame(sample.data(), sample.size()) != noErr) {
        EXPECT_EQ(pixels, before);
      }
    }
  }
}

TEST(HostileInput, GarbagePacketsEndTheConversionCleanly) {
  std::mt19937 random(7);
  for (OSType format : {kMPEG4AudioFormat, kAppleLosslessFormat, kMPEGLayer3Format, kIMACompression,
                        kULawCompression}) {
    SoundComponentData in{0, format, 2, 16, 44100u << 16, 0, nullptr, 0};
    SoundComponentData out{0, kSoundNotCompressed, 2, 16, 44100u << 16, 0, nullptr, 0};
    std::unique_ptr<SoundConversion> conversion;
    ASSERT_EQ(SoundConversion::Open(in, out, &conversion), noErr);
    // The inner atoms are damaged before the outer one is built, so the 'wave' size still matches
    // its contents. SetInfo gets a pointer and no length, which leaves that size as the only bound
    // on the read.
    const std::vector<uint8_t> wave =
        Atom("wave", Concat({Mutate(Esds(0x40, {0x12, 0x10}), &random),
                             Mutate(Atom("alac", std::vector<uint8_t>(28, 0x10)), &random)}));
    (void)conversion->SetInfo(siDecompressionParams, wave.data());
    if (conversion->BeginConversion() != noErr) {
      continue;
    }
    // Acts as the data procedure's state, reached through refCon. The bytes and the record are
    // members because the converter is given pointers to them, which must stay valid after Proc
    // returns.
    struct Garbage {
      std::mt19937* random;
      int left = 30;
      std::vector<uint8_t> bytes;
      ExtendedSoundComponentData record{};
      static Boolean Proc(SoundComponentDataPtr* data, void* refCon) {
        auto* self = static_cast<Garbage*>(refCon);
        self->bytes.resize(1 + (*self->random)() % 2000);
        for (auto& b : self->bytes) {
          b = uint8_t((*self->random)());
        }
        self->record = ExtendedSoundComponentData{};
        self->record.desc.flags = kExtendedSoundData;
        self->record.desc.buffer = self->bytes.data();
        // The sample count is drawn without regard to the bytes, so it may claim thousands of
        // frames for a one-byte buffer.
        self->record.desc.sampleCount = int32_t((*self->random)() % 5000);
        self->record.extendedFlags =
            kExtendedSoundBufferSizeValid |
            (((*self->random)() & 1) ? kExtendedSoundCommonFrameSizeValid : 0);
        self->record.bufferSize = int32_t(self->bytes.size());
        // From 0 to 599, so it can be zero or larger than the buffer; it is filled in even when
        // its valid flag is clear.
        self->record.commonFrameSize = int32_t((*self->random)() % 600);
        *data = &self->record.desc;
        // Starting from 30, the first 29 calls return true and the 30th returns false, as would
        // any later one.
        return --self->left > 0;
      }
    } garbage{&random};
    std::vector<uint8_t> block(65536);
    // Set beforehand so that the loop makes its first call; FillBuffer then decides whether there
    // is another.
    uint32_t flags = kSoundConverterHasLeftOverData;
    // The limit of 1000 calls turns a conversion that never finishes into a failed check below
    // instead of a hang.
    for (int calls = 0; (flags & kSoundConverterHasLeftOverData) && calls < 1000; ++calls) {
      uint32_t bytes = 0;
      uint32_t frames = 0;
      ASSERT_EQ(conversion->FillBuffer(Garbage::Proc, &garbage, block.data(),
                                       uint32_t(block.size()), &bytes, &frames, &flags),
                noErr);
      ASSERT_LE(bytes, block.size());
    }
    EXPECT_EQ(flags & kSoundConverterHasLeftOverData, 0u) << "the run must end";
  }
}

}  // namespace
}  // namespace qts::codec
