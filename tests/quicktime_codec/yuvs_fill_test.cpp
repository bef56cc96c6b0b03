// The 'yuvs' world's fill from each pixel layout that FFmpeg's decoders give, through the
// decompression sequence, against ffmpeg's own decode of movies the ffmpeg tool makes:
//  - exact where the layout allows: 8-bit luma as decoded, deeper luma rounded to 8 bits,
//    every stored chroma sample of 4:2:2, 4:2:0 (rows repeated) and 4:1:1 at its place;
//  - at least 45 dB everywhere against libswscale's accurate conversion of ffmpeg's decode with
//    4:2:2 chroma co-sited on the even luma samples, for the layouts whose chroma is filtered
//    or interpolated (4:4:4, 4:1:1, RGB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "atom_writer.h"
#include "codec/codec_tags.h"
#include "codec/decompression_sequence.h"
#include "media_fixtures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qts::codec {
namespace {

using qtcodec_test::Atom;
using qtcodec_test::FfmpegOutput;
using qtcodec_test::MakeFixture;
using qtcodec_test::PacketMedia;
using qtcodec_test::ReadTrack;
using qtcodec_test::Track;

struct LayoutCase {
  const char* name;
  const char* encoder;  // ffmpeg arguments; no reordering, so decode order is display order
  OSType cType;
  const char* config;   // "avcC", "hvcC" or ""
  const char* decoded;  // the decoder's pixel format (little-endian where it is deeper)
  const char* size = "320x240";
  bool fullRange = false;  // the samples span the whole range (JPEG's 'J' formats, or flagged)
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& bytes, size_t pictureBytes) {
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; pictureBytes > 0 && at + pictureBytes <= bytes.size(); at += pictureBytes) {
    pictures.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + pictureBytes));
  }
  return pictures;
}

double Psnr(double squaredError, size_t count) {
  return squaredError == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / squaredError);
}

// A decoded picture in one of the decoders' planar YCbCr layouts, as ffmpeg writes it raw.
class DecodedPicture {
 public:
  DecodedPicture(const std::vector<uint8_t>& bytes, AVPixelFormat format, int width, int height)
      : desc(av_pix_fmt_desc_get(format)) {
    av_image_fill_arrays(planes, strides, bytes.data(), format, width, height, 1);
  }
  // Component c at (x, y) in its own plane's coordinates, rounded to 8 bits half up (luma of
  // full range first brought to video range: 16 + v * 219 / max).
  int Rounded(int c, int x, int y, bool fullRange) const {
    const AVComponentDescriptor& comp = desc->comp[c];
    const uint8_t* row = planes[comp.plane] + ptrdiff_t(y) * strides[comp.plane];
    const int v = comp.depth == 8 ? row[x] : row[2 * x] | (row[2 * x + 1] << 8);
    if (fullRange) {
      return int(std::floor(16 + v * 219.0 / ((1 << comp.depth) - 1) + 0.5));
    }
    if (comp.depth == 8) {
      return v;
    }
    const int s = comp.depth - 8;
    return std::min(255, (v + (1 << (s - 1))) >> s);
  }

  const AVPixFmtDescriptor* desc;

 private:
  uint8_t* planes[4] = {};
  int strides[4] = {};
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, PicturesAreFfmpegsDecodeAtItsBest) {
  const LayoutCase& c = GetParam();
  const std::string file = MakeFixture(
      std::string("layout_") + c.name + ".mov",
      std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=25 -t 0.24 " + c.encoder, "mov");
  const Track track = ReadTrack(file, true);
  ASSERT_FALSE(track.packets.empty());
  const int width = track.width;
  const int height = track.height;
  const AVPixelFormat decoded = av_get_pix_fmt(c.decoded);
  ASSERT_NE(decoded, AV_PIX_FMT_NONE);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(decoded);
  const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
  const auto native =
      Split(FfmpegOutput("-i " + file + " -f rawvideo -pix_fmt " + c.decoded + " -"),
            size_t(av_image_get_buffer_size(decoded, width, height, 1)));
  ASSERT_EQ(native.size(), track.packets.size());
  // Filtered chroma has no exact value: the oracle is libswscale's conversion with the same
  // (linear) filter, accurate rounding, and 4:2:2's siting. Fields of 5 or 6 bits go to 8 bits
  // first, as ffmpeg expands them (top bits repeated, so that white stays white: libswscale's
  // own reading of them to YCbCr takes 31 for 248).
  const bool fields = desc->comp[0].depth < 8;
  const bool filtered = rgb || (desc->log2_chroma_w != 1 && desc->log2_chroma_h == 0);
  std::vector<std::vector<uint8_t>> accurate;
  if (filtered) {
    accurate = Split(
        FfmpegOutput("-i " + file + " -filter_threads 1 -vf " + (fields ? "format=rgb24," : "") +
                     "scale=flags=bilinear+accurate_rnd+full_chroma_inp:"
                     "in_h_chr_pos=0:out_h_chr_pos=0:out_range=tv,format=yuyv422 "
                     "-f rawvideo -"),
        size_t(width) * size_t(height) * 2);
    ASSERT_EQ(accurate.size(), track.packets.size());
  }

  const std::string config = c.config;
  const std::vector<uint8_t> extensions =
      config.empty() ? std::vector<uint8_t>()
                     : Atom(config == "hvcC" ? "hvcC" : "avcC", track.extradata);
  ImageFormat format;
  format.cType = c.cType;
  format.width = width;
  format.height = height;
  format.depth = track.bitsPerCodedSample > 0 ? track.bitsPerCodedSample : 24;
  format.extensions = extensions;
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 2);
  auto world = std::make_shared<GraphicsWorld>(
      GraphicsWorld{kYUVSPixelFormat, width, height, pixels.data(), width * 2});
  auto media = std::make_shared<PacketMedia>(&track);
  OSErr error = -1;
  auto sequence = DecompressionSequence::Create(format, world, media, &error);
  ASSERT_TRUE(sequence) << error;

  for (size_t i = 0; i < track.packets.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    media->HandOut(int64_t(i));
    ASSERT_EQ(sequence->DecodeFrame(track.packets[i].data.data(), track.packets[i].data.size()),
              noErr);
    if (!rgb) {
      const DecodedPicture source(native[i], decoded, width, height);
      size_t wrong = 0;
      for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * size_t(width) * 2;
        for (int x = 0; x < width; ++x) {
          wrong += row[2 * x] != source.Rounded(0, x, y, c.fullRange);
        }
        // 4:2:2 sample j sits on luma 2j: a stored sample wherever the source has one there.
        const int sw = desc->log2_chroma_w;
        for (int j = 0; sw > 0 && 2 * j < width; ++j) {
          if (sw == 2 && (j & 1)) {
            continue;
          }
          const int at = (2 * j) >> sw;
          const int cy = y >> desc->log2_chroma_h;
          wrong += row[4 * j + 1] != source.Rounded(1, at, cy, false);
          wrong += 2 * j + 1 < width && row[4 * j + 3] != source.Rounded(2, at, cy, false);
        }
      }
      EXPECT_EQ(wrong, 0u) << "samples that differ from the exact ones";
    }
    if (filtered) {
      double lumaError = 0, chromaError = 0;
      for (size_t b = 0; b < pixels.size(); ++b) {
        const double d = double(pixels[b]) - double(accurate[i][b]);
        (b % 2 == 0 ? lumaError : chromaError) += d * d;
      }
      const size_t samples = pixels.size() / 2;
      EXPECT_GE(Psnr(lumaError, samples), 45.0) << "luma";
      EXPECT_GE(Psnr(chromaError, samples), 45.0) << "chroma";
    }
  }
}

constexpr OSType kAvc1 = FourCC('a', 'v', 'c', '1');
constexpr OSType kHvc1 = FourCC('h', 'v', 'c', '1');
#define X264 "-c:v libx264 -preset fast -bf 0 -pix_fmt "
#define X265 "-c:v libx265 -tag:v hvc1 -x265-params bframes=0:log-level=error -pix_fmt "

INSTANTIATE_TEST_SUITE_P(
    Fill, Layouts,
    ::testing::Values(
        LayoutCase{"h264_444", X264 "yuv444p", kAvc1, "avcC", "yuv444p"},
        LayoutCase{"h264_444_10", X264 "yuv444p10le", kAvc1, "avcC", "yuv444p10le"},
        LayoutCase{"hevc_444_12", X265 "yuv444p12le", kHvc1, "hvcC", "yuv444p12le"},
        // Full range, from the format and from the bitstream's flag.
        LayoutCase{"mjpeg_444", "-c:v mjpeg -q:v 2 -pix_fmt yuvj444p", FourCC('j', 'p', 'e', 'g'),
                   "", "yuvj444p", "320x240", true},
        LayoutCase{"h264_444_full", X264 "yuv444p -color_range pc", kAvc1, "avcC", "yuvj444p",
                   "320x240", true},
        LayoutCase{"prores_4444_alpha", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le",
                   FourCC('a', 'p', '4', 'h'), "", "yuva444p12le"},
        LayoutCase{"h264_422", X264 "yuv422p", kAvc1, "avcC", "yuv422p"},
        LayoutCase{"h264_422_10", X264 "yuv422p10le", kAvc1, "avcC", "yuv422p10le"},
        LayoutCase{"hevc_422_12", X265 "yuv422p12le", kHvc1, "hvcC", "yuv422p12le"},
        LayoutCase{"prores_422", "-c:v prores_ks -profile:v 2", FourCC('a', 'p', 'c', 'n'), "",
                   "yuv422p10le"},
        LayoutCase{"v210", "-c:v v210", FourCC('v', '2', '1', '0'), "", "yuv422p10le"},
        LayoutCase{"h264_420_10", X264 "yuv420p10le", kAvc1, "avcC", "yuv420p10le"},
        LayoutCase{"hevc_420_12", X265 "yuv420p12le", kHvc1, "hvcC", "yuv420p12le"},
        LayoutCase{"svq1_410", "-c:v svq1", FourCC('S', 'V', 'Q', '1'), "", "yuv410p"},
        LayoutCase{"dv_411", "-c:v dvvideo -pix_fmt yuv411p", FourCC('d', 'v', 'c', ' '), "",
                   "yuv411p", "720x480"},
        LayoutCase{"png", "-c:v png", FourCC('p', 'n', 'g', ' '), "", "rgb24"},
        LayoutCase{"png_alpha", "-c:v png -pix_fmt rgba", FourCC('p', 'n', 'g', ' '), "", "rgba"},
        LayoutCase{"png_48", "-c:v png -pix_fmt rgb48be", FourCC('p', 'n', 'g', ' '), "",
                   "rgb48be"},
        LayoutCase{"qtrle_24", "-c:v qtrle", FourCC('r', 'l', 'e', ' '), "", "rgb24"},
        LayoutCase{"qtrle_16", "-c:v qtrle -pix_fmt rgb555be", FourCC('r', 'l', 'e', ' '), "",
                   "rgb555be"},
        LayoutCase{"qtrle_32", "-c:v qtrle -pix_fmt argb", FourCC('r', 'l', 'e', ' '), "", "argb"},
        // 'raw ' takes its layout from the description's depth.
        LayoutCase{"raw_24", "-c:v rawvideo -pix_fmt rgb24", FourCC('r', 'a', 'w', ' '), "",
                   "rgb24"},
        LayoutCase{"raw_16", "-c:v rawvideo -pix_fmt rgb555be", FourCC('r', 'a', 'w', ' '), "",
                   "rgb555be"},
        LayoutCase{"raw_32", "-c:v rawvideo -pix_fmt argb", FourCC('r', 'a', 'w', ' '), "", "argb"},
        // Palettised 'raw ' takes its colours from the description (checked through the movie
        // calls); PNG carries its own.
        LayoutCase{"png_8", "-c:v png -pix_fmt pal8", FourCC('p', 'n', 'g', ' '), "", "pal8"},
        LayoutCase{"cinepak", "-c:v cinepak", FourCC('c', 'v', 'i', 'd'), "", "rgb24"}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace qts::codec
