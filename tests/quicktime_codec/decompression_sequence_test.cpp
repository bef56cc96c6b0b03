// Decoded pictures against ffmpeg's own decode of the same file to yuyv422 with the same
// scaler flags: after each call in decode order the world holds that sample's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "atom_writer.h"
#include "codec/codec_tags.h"
#include "codec/decompression_sequence.h"
#include "media_fixtures.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qts::codec {
namespace {

using qtcodec_test::Atom;
using qtcodec_test::Concat;
using qtcodec_test::Esds;
using qtcodec_test::MakeFixture;
using qtcodec_test::PacketMedia;
using qtcodec_test::ReadFile;
using qtcodec_test::ReadTrack;
using qtcodec_test::Track;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// ffmpeg's pictures of a file, in display order. One filter thread: libswscale's sliced
// contexts leave the direct 4:2:0 to 4:2:2 path that the stand-in takes.
std::vector<std::vector<uint8_t>> OraclePictures(const std::string& name, const std::string& file,
                                                 int width = kWidth, int height = kHeight) {
  const size_t pictureBytes = size_t(width) * size_t(height) * 2;
  const std::string raw = MakeFixture(
      name + ".yuyv",
      "-i " + file +
          " -fps_mode passthrough -filter_threads 1 -sws_flags fast_bilinear -pix_fmt yuyv422",
      "rawvideo");
  const std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + pictureBytes <= bytes.size(); at += pictureBytes) {
    pictures.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + pictureBytes));
  }
  return pictures;
}

// Display position of each sample (decode order), from the packets' presentation times.
std::vector<size_t> DisplayOrder(const Track& track) {
  std::vector<int64_t> times;
  for (const auto& p : track.packets) {
    times.push_back(p.pts);
  }
  std::vector<int64_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> order;
  for (int64_t t : times) {
    order.push_back(size_t(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin()));
  }
  return order;
}

ImageFormat FormatOf(const Track& track, OSType cType, std::vector<uint8_t> extensions) {
  ImageFormat format;
  format.cType = cType;
  format.width = track.width;
  format.height = track.height;
  format.depth = track.bitsPerCodedSample > 0 ? track.bitsPerCodedSample : 24;
  format.extensions = std::move(extensions);
  return format;
}

struct Decoding {
  explicit Decoding(int width = kWidth, int height = kHeight)
      : pixels(size_t(width) * size_t(height) * 2, 0),
        world(std::make_shared<GraphicsWorld>(
            GraphicsWorld{kYUVSPixelFormat, width, height, pixels.data(), width * 2})) {}
  std::vector<uint8_t> pixels;
  std::shared_ptr<GraphicsWorld> world;
};

class H264WithBFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    file = MakeFixture("h264_bframes.mov",
                       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -preset fast "
                       "-bf 3 -g 25 -pix_fmt yuv420p",
                       "mov");
    track = ReadTrack(file, true);
    pictures = OraclePictures("h264_bframes", file);
    ASSERT_EQ(track.packets.size(), 75u);
    ASSERT_EQ(pictures.size(), track.packets.size());
    display = DisplayOrder(track);
    ASSERT_NE(display[1], 1u) << "the fixture must reorder pictures";
  }

  std::unique_ptr<DecompressionSequence> Begin(Decoding* d, std::shared_ptr<PacketMedia> media) {
    OSErr error = -1;
    auto sequence = DecompressionSequence::Create(
        FormatOf(track, FourCC('a', 'v', 'c', '1'), Atom("avcC", track.extradata)), d->world,
        std::move(media), &error);
    EXPECT_EQ(error, noErr);
    return sequence;
  }

  OSErr Decode(DecompressionSequence* sequence, PacketMedia* media, size_t index) {
    media->HandOut(int64_t(index));
    const auto& data = track.packets[index].data;
    return sequence->DecodeFrame(data.data(), data.size());
  }

  std::string file;
  Track track;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<size_t> display;
};

TEST_F(H264WithBFrames, EachCallInDecodeOrderShowsThatSamplesPicture) {
  Decoding d;
  auto media = std::make_shared<PacketMedia>(&track);
  auto sequence = Begin(&d, media);
  ASSERT_TRUE(sequence);
  for (size_t i = 0; i < track.packets.size(); ++i) {
    ASSERT_EQ(Decode(sequence.get(), media.get(), i), noErr) << "sample " << i;
    ASSERT_TRUE(d.pixels == pictures[display[i]]) << "sample " << i;
  }
  // Straight play decodes each sample once: a sample read ahead is read once, and only the
  // samples the caller has not handed over yet are read (they come in order).
  ASSERT_FALSE(media->reads.empty()) << "the fixture must need reading ahead";
  EXPECT_TRUE(std::is_sorted(media->reads.begin(), media->reads.end()));
  EXPECT_TRUE(std::adjacent_find(media->reads.begin(), media->reads.end()) == media->reads.end());
  EXPECT_LT(media->reads.size(), track.packets.size());
}

TEST_F(H264WithBFrames, JumpToASyncSampleRestartsFromThere) {
  Decoding d;
  auto media = std::make_shared<PacketMedia>(&track);
  auto sequence = Begin(&d, media);
  ASSERT_TRUE(sequence);
  for (size_t i = 0; i < 40; ++i) {
    ASSERT_EQ(Decode(sequence.get(), media.get(), i), noErr);
  }
  // Back to the second GOP, then forward again, and a jump ahead to the third.
  for (size_t start : {size_t(25), size_t(50), size_t(0)}) {
    ASSERT_TRUE(track.packets[start].key);
    for (size_t i = start; i < start + 12; ++i) {
      ASSERT_EQ(Decode(sequence.get(), media.get(), i), noErr) << start << " " << i;
      ASSERT_TRUE(d.pixels == pictures[display[i]]) << "sample " << i << " after jump to " << start;
    }
  }
}

TEST_F(H264WithBFrames, LastSamplesComeOutAtTheEndOfTheMedia) {
  Decoding d;
  auto media = std::make_shared<PacketMedia>(&track);
  auto sequence = Begin(&d, media);
  ASSERT_TRUE(sequence);
  const size_t start = 50;  // a sync sample; play to the end
  for (size_t i = start; i < track.packets.size(); ++i) {
    ASSERT_EQ(Decode(sequence.get(), media.get(), i), noErr) << i;
    ASSERT_TRUE(d.pixels == pictures[display[i]]) << "sample " << i;
  }
}

// Other codecs through libavcodec, each against ffmpeg's decode of its first pictures (the
// layouts that are not converted exactly as libswscale's fast path does are checked with the
// world's fill).
struct CodecCase {
  const char* name;
  const char* encoder;  // ffmpeg arguments
  OSType cType;
  const char* config;  // the atom that carries the decoder configuration, or ""
  const char* size = "320x240";
  const char* container = "mov";
};

class Codecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Codecs, PicturesEqualFfmpegsDecode) {
  const CodecCase& c = GetParam();
  const std::string file = MakeFixture(
      std::string(c.name) + "." + c.container,
      std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=25 -t 0.6 " + c.encoder,
      c.container);
  const Track track = ReadTrack(file, true);
  const auto pictures = OraclePictures(c.name, file, track.width, track.height);
  ASSERT_FALSE(track.packets.empty());
  ASSERT_EQ(pictures.size(), track.packets.size());
  std::vector<uint8_t> extensions;
  const std::string config = c.config;
  if (config == "esds") {
    extensions = Esds(0x20, track.extradata);
  } else if (config == "hvcC") {
    extensions = Atom("hvcC", track.extradata);
  } else if (config == "esds+colr") {
    // BT.601 primaries, transfer and matrix (6), full range: what the file's 'colr' says.
    extensions = Concat(
        {Esds(0x20, track.extradata), Atom("colr", {'n', 'c', 'l', 'x', 0, 6, 0, 6, 0, 6, 0x80})});
  }
  Decoding d(track.width, track.height);
  auto media = std::make_shared<PacketMedia>(&track);
  OSErr error = -1;
  auto sequence =
      DecompressionSequence::Create(FormatOf(track, c.cType, extensions), d.world, media, &error);
  ASSERT_TRUE(sequence) << error;
  const std::vector<size_t> display = DisplayOrder(track);
  for (size_t i = 0; i < track.packets.size(); ++i) {
    media->HandOut(int64_t(i));
    ASSERT_EQ(sequence->DecodeFrame(track.packets[i].data.data(), track.packets[i].data.size()),
              noErr)
        << c.name << " sample " << i;
    ASSERT_TRUE(d.pixels == pictures[display[i]]) << c.name << " sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Video, Codecs,
    ::testing::Values(
        // MPEG-4 with B-frames reorders as H.264 does.
        CodecCase{"mpeg4", "-c:v mpeg4 -bf 2 -q:v 4", FourCC('m', 'p', '4', 'v'), "esds"},
        // Full range known only from the file's 'colr' atom: converted to video range.
        CodecCase{"mpeg4_full_range",
                  "-c:v mpeg4 -q:v 4 -color_range pc -color_primaries smpte170m "
                  "-color_trc smpte170m -colorspace smpte170m -movflags +write_colr",
                  FourCC('m', 'p', '4', 'v'), "esds+colr", "320x240", "mp4"},
        CodecCase{"hevc", "-c:v libx265 -x265-params bframes=3:log-level=error -tag:v hvc1",
                  FourCC('h', 'v', 'c', '1'), "hvcC"},
        CodecCase{"mjpeg", "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p", FourCC('j', 'p', 'e', 'g'), ""}),
    [](const ::testing::TestParamInfo<CodecCase>& param) { return std::string(param.param.name); });

TEST(DecompressionSequence, BrokenSampleLeavesTheWorldAsItWas) {
  const std::string file =
      MakeFixture("mjpeg_small.mov",
                  "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.2 -c:v mjpeg -q:v 4", "mov");
  const Track track = ReadTrack(file, true);
  ASSERT_GE(track.packets.size(), 2u);
  Decoding d;
  OSErr error = -1;
  // No media: the sequence decodes what it is given.
  auto sequence = DecompressionSequence::Create(FormatOf(track, FourCC('j', 'p', 'e', 'g'), {}),
                                                d.world, nullptr, &error);
  ASSERT_TRUE(sequence);
  const auto& good = track.packets[0].data;
  ASSERT_EQ(sequence->DecodeFrame(good.data(), good.size()), noErr);
  const std::vector<uint8_t> shown = d.pixels;
  const std::vector<uint8_t> garbage(4000, 0x5A);
  EXPECT_NE(sequence->DecodeFrame(garbage.data(), garbage.size()), noErr);
  EXPECT_TRUE(d.pixels == shown);
  // The next good sample decodes again.
  const auto& next = track.packets[1].data;
  EXPECT_EQ(sequence->DecodeFrame(next.data(), next.size()), noErr);
}

TEST(DecompressionSequence, UnknownCodecHasNoSequence) {
  Decoding d;
  OSErr error = noErr;
  ImageFormat format;
  format.cType = FourCC('z', 'z', 'z', 'z');
  format.width = kWidth;
  format.height = kHeight;
  EXPECT_FALSE(DecompressionSequence::Create(format, d.world, nullptr, &error));
  EXPECT_EQ(error, noCodecErr);
}

}  // namespace
}  // namespace qts::codec
