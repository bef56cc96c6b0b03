// The reader on real movie files made by the ffmpeg tool, through the QuickTime stand-in:
// as many pictures as ffprobe counts, start times equal to ffprobe's presentation times,
// pictures equal to ffmpeg's own decode, and a seek that starts at the picture asked for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"
#include "platform/quicktime.h"
#include "process_registry.h"
#include "video/video_track_reader.h"

namespace {

using tarvilo::VideoTrackReader;
using tarvilo::testing::DecodeFrames;
using tarvilo::testing::MakeVideoFixture;
using tarvilo::testing::PacketTimes;
using tarvilo::testing::Psnr;

// QuickTime for the whole test program, with a registry of its own.
class QuickTimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tarvilo::test::UseProcessRegistry(tarvilo::testing::VideoFixtureDir());
    ASSERT_EQ(InitializeQTML(0), noErr);
    ASSERT_EQ(EnterMovies(), noErr);
  }
  void TearDown() override {
    ExitMovies();
    TerminateQTML();
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QuickTimeEnvironment);

// One open movie and the media of its first video track.
class OpenMovie {
 public:
  explicit OpenMovie(const std::string& path) {
    int16_t file = 0;
    if (OpenMovieFileFromPath(path.c_str(), &file, fsRdPerm) != noErr) {
      return;
    }
    OSErr error = NewMovieFromFile(&movie, file, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(file);
    if (error != noErr) {
      movie = nullptr;
      return;
    }
    for (int32_t i = 1; i <= GetMovieTrackCount(movie); ++i) {
      Media candidate = GetTrackMedia(GetMovieIndTrack(movie, i));
      OSType type = 0;
      GetMediaHandlerDescription(candidate, &type, nullptr, nullptr);
      if (type == VideoMediaType) {
        media = candidate;
        break;
      }
    }
  }
  ~OpenMovie() {
    if (movie != nullptr) {
      DisposeMovie(movie);
    }
  }
  Movie movie = nullptr;
  Media media = nullptr;
};

struct Delivered {
  std::vector<REFERENCE_TIME> starts;
  std::vector<uint8_t> pictures;  // YUY2 at the display size, one after another
  size_t pictureBytes = 0;
};

Delivered Play(VideoTrackReader& reader, double fraction, size_t limit = 100000) {
  Delivered out;
  out.pictureBytes = static_cast<size_t>(reader.PictureBytesFor(0));
  reader.SetOutputFormat(0);
  reader.Seek(fraction);
  std::vector<BYTE> buffer(out.pictureBytes);
  int32_t bytes = static_cast<int32_t>(buffer.size());
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  while (out.starts.size() < limit && reader.ReadPicture(buffer.data(), &bytes, &start, &stop)) {
    out.starts.push_back(start);
    out.pictures.insert(out.pictures.end(), buffer.begin(), buffer.end());
  }
  return out;
}

// ffmpeg's decode at the reader's display size (scaled with bicubic when it differs), as
// YUY2, or as planar 4:2:0 for sources stored that way.
std::vector<uint8_t> OracleFrames(const std::string& path, const VideoTrackReader& reader,
                                  const std::string& pixelFormat = "yuyv422") {
  int status = 0;
  std::string scale;
  if (reader.DisplayWidth() != reader.DecodedWidth() ||
      reader.DisplayHeight() != reader.DecodedHeight()) {
    scale = "-vf scale=" + std::to_string(reader.DisplayWidth()) + ":" +
            std::to_string(reader.DisplayHeight()) + ":flags=bicubic ";
  }
  auto frames = tarvilo::testing::RunCapture("ffmpeg -nostdin -v error -ignore_editlist 1 -i '" +
                                                 path + "' -map 0:v:0 -vsync passthrough " + scale +
                                                 "-pix_fmt " + pixelFormat + " -f rawvideo -",
                                             &status);
  EXPECT_EQ(status, 0);
  return frames;
}

// A delivered YUY2 picture as planar 4:2:0, taking the chroma of the even rows: the decoder
// gives 4:2:0 chroma, which the 4:2:2 picture carries on both rows of each pair.
std::vector<uint8_t> Yuy2To420(const uint8_t* picture, size_t width, size_t height) {
  std::vector<uint8_t> planar(width * height + 2 * (width / 2) * (height / 2));
  uint8_t* u = planar.data() + width * height;
  uint8_t* v = u + (width / 2) * (height / 2);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = picture + y * width * 2;
    for (size_t x = 0; x < width; ++x) {
      planar[y * width + x] = row[2 * x];
    }
    if (y % 2 == 0) {
      for (size_t x = 0; x < width / 2; ++x) {
        u[(y / 2) * (width / 2) + x] = row[4 * x + 1];
        v[(y / 2) * (width / 2) + x] = row[4 * x + 3];
      }
    }
  }
  return planar;
}

// The worst picture's PSNR against ffmpeg's decode, in the oracle's layout.
double WorstPsnr(const Delivered& delivered, const std::vector<uint8_t>& oracle,
                 const VideoTrackReader& reader, bool planar420) {
  const size_t width = static_cast<size_t>(reader.DisplayWidth());
  const size_t height = static_cast<size_t>(reader.DisplayHeight());
  const size_t oracleBytes = planar420 ? width * height * 3 / 2 : delivered.pictureBytes;
  EXPECT_EQ(oracle.size(), delivered.starts.size() * oracleBytes);
  if (oracle.size() != delivered.starts.size() * oracleBytes) {
    return 0;
  }
  double worst = INFINITY;
  for (size_t i = 0; i < delivered.starts.size(); ++i) {
    const uint8_t* ours = delivered.pictures.data() + i * delivered.pictureBytes;
    std::vector<uint8_t> converted;
    if (planar420) {
      converted = Yuy2To420(ours, width, height);
      ours = converted.data();
    }
    worst = std::min(worst, Psnr(oracle.data() + i * oracleBytes, ours, oracleBytes));
  }
  return worst;
}

struct MovieCase {
  const char* name;       // fixture file
  const char* arguments;  // ffmpeg arguments that make it
  bool planar420;         // the codec gives 4:2:0 pictures
  double minimumPsnr;     // infinite: exact
};

// A fixture's file name as a test name.
std::string TestName(std::string name) {
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

void PrintTo(const MovieCase& movieCase, std::ostream* out) {
  *out << movieCase.name;
}

class RealMovieTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(RealMovieTest, PlaysEveryPictureAtFfprobesTimesAsFfmpegDecodesIt) {
  const MovieCase& c = GetParam();
  const std::string path = MakeVideoFixture(c.name, c.arguments);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  OpenMovie movie(path);
  ASSERT_NE(movie.media, nullptr);
  VideoTrackReader reader;
  reader.Open(movie.media, movie.movie);
  ASSERT_TRUE(reader.Ready());
  Delivered delivered = Play(reader, 0.0);

  int status = 0;
  std::vector<double> times = PacketTimes(path, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(delivered.starts.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_GT(delivered.starts[i], delivered.starts[i - 1]);
    }
    // ffprobe prints microseconds.
    EXPECT_NEAR(static_cast<double>(delivered.starts[i]), times[i] * 1e7, 10.0);
  }

  std::vector<uint8_t> oracle = OracleFrames(path, reader, c.planar420 ? "yuv420p" : "yuyv422");
  double worst = WorstPsnr(delivered, oracle, reader, c.planar420);
  if (std::isinf(c.minimumPsnr)) {
    EXPECT_TRUE(std::isinf(worst)) << "worst picture " << worst << " dB";
  } else {
    EXPECT_GT(worst, c.minimumPsnr);
  }
}

// 2 s at 25 frames a second unless said otherwise; testsrc2 moves, so every picture differs.
const MovieCase kMovies[] = {
    {"raw-yuvs.mov",
     "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v rawvideo -pix_fmt yuyv422 -f mov",
     false, INFINITY},
    {"raw-2vuy.mov",
     "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -c:v rawvideo -pix_fmt uyvy422 -f mov",
     false, INFINITY},
    {"h264-bframes.mov",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -bf 3 -g 12 "
     "-pix_fmt yuv420p -f mov",
     true, 45},
    {tarvilo::testing::kNtscH264Name, tarvilo::testing::kNtscH264Arguments, true, 45},
    {"h264.m4v",
     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -c:v libx264 -bf 2 "
     "-pix_fmt yuv420p -f ipod",
     true, 45},
    {"mpeg4.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v mpeg4 -bf 1 -q:v 3 -f mp4", true,
     45},
    {"mpeg4.3gp", "-f lavfi -i testsrc2=size=176x144:rate=15:duration=2 -c:v mpeg4 -q:v 3 -f 3gp",
     true, 45},
    // Full-range 4:2:0: the decompressor's range conversion rounds differently from the
    // ffmpeg tool's (up to 4 levels), which bounds the figure.
    {"mjpeg.mov", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v mjpeg -q:v 3 -f mov",
     true, 33},
    {"prores.mov",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v prores_ks -profile:v 2 -f mov",
     false, 45},
};

INSTANTIATE_TEST_SUITE_P(Movies, RealMovieTest, ::testing::ValuesIn(kMovies),
                         [](const auto& param) { return TestName(param.param.name); });

TEST(RealMovieSeekTest, SeekToFiveSecondsStartsWithThePictureAtFiveSeconds) {
  const std::string path = MakeVideoFixture(
      "h264-10s.mov",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=10 -c:v libx264 -bf 3 -g 50 "
      "-pix_fmt yuv420p -f mov");
  ASSERT_FALSE(path.empty());
  OpenMovie movie(path);
  ASSERT_NE(movie.media, nullptr);
  VideoTrackReader reader;
  REFERENCE_TIME duration = reader.Open(movie.media, movie.movie);
  ASSERT_EQ(duration, 100000000);
  Delivered delivered = Play(reader, 50000000.0 / static_cast<double>(duration), 3);
  ASSERT_EQ(delivered.starts.size(), 3u);
  // The first picture is the one showing at 5 s (media time: no edit list is applied).
  EXPECT_GT(delivered.starts[0], -400000);
  EXPECT_LE(delivered.starts[0], 0);
  int status = 0;
  std::vector<double> times = PacketTimes(path, &status);
  size_t index = 0;
  while (index < times.size() && times[index] * 1e7 < 50000000 + delivered.starts[0] - 10) {
    ++index;
  }
  ASSERT_LT(index, times.size());
  std::vector<uint8_t> oracle = OracleFrames(path, reader, "yuv420p");
  const size_t planarBytes = 320 * 240 * 3 / 2;
  ASSERT_GE(oracle.size(), (index + 1) * planarBytes);
  EXPECT_GT(Psnr(oracle.data() + index * planarBytes,
                 Yuy2To420(delivered.pictures.data(), 320, 240).data(), planarBytes),
            45);
}

// Seeks to start positions across movies whose pictures are reordered, each start in turn:
// every picture still showing at the start, or shown after it, comes out in order (the one
// that covers the start first), each equal to ffmpeg's decode of the picture with that
// presentation time and stamped with that time.
class SeekSweepTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(SeekSweepTest, EveryPictureFromTheStartIsDeliveredAsFfmpegDecodesIt) {
  const MovieCase& c = GetParam();
  const std::string path = MakeVideoFixture(c.name, c.arguments);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  OpenMovie movie(path);
  ASSERT_NE(movie.media, nullptr);
  VideoTrackReader reader;
  reader.Open(movie.media, movie.movie);
  ASSERT_TRUE(reader.Ready());
  int status = 0;
  const std::vector<double> times = PacketTimes(path, &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(times.size(), 2u);
  const std::vector<uint8_t> oracle = OracleFrames(path, reader, "yuv420p");
  const size_t width = static_cast<size_t>(reader.DisplayWidth());
  const size_t height = static_cast<size_t>(reader.DisplayHeight());
  const size_t planarBytes = width * height * 3 / 2;
  ASSERT_EQ(oracle.size(), times.size() * planarBytes);

  // Presentation times in media units; a picture shows until the next one starts.
  const double scale = reader.MediaTimeScale();
  std::vector<int64_t> starts;
  for (double t : times) {
    starts.push_back(std::llround(t * scale));
  }
  std::vector<int64_t> ends(starts.begin() + 1, starts.end());
  ends.push_back(starts.back() + (starts.back() - starts[starts.size() - 2]));

  // Starts that fall on picture edges, inside pictures and between decode and display order.
  constexpr int kPositions = 74;
  constexpr size_t kPicturesChecked = 8;
  for (int k = 0; k < kPositions; ++k) {
    const double fraction = static_cast<double>(k) / kPositions;
    const int64_t seekTime =
        static_cast<int64_t>(static_cast<double>(reader.MediaDuration()) * fraction);
    SCOPED_TRACE("start " + std::to_string(seekTime / scale) + " s");
    size_t first = 0;
    while (first < ends.size() && ends[first] <= seekTime) {
      ++first;
    }
    const size_t expected = std::min(kPicturesChecked, times.size() - first);
    Delivered delivered = Play(reader, fraction, kPicturesChecked);
    ASSERT_EQ(delivered.starts.size(), expected);
    for (size_t i = 0; i < expected; ++i) {
      SCOPED_TRACE("picture " + std::to_string(first + i));
      const double wanted = static_cast<double>(starts[first + i] - seekTime) * 1e7 / scale;
      EXPECT_NEAR(static_cast<double>(delivered.starts[i]), wanted, 10.0);
      const std::vector<uint8_t> ours =
          Yuy2To420(delivered.pictures.data() + i * delivered.pictureBytes, width, height);
      EXPECT_GT(Psnr(oracle.data() + (first + i) * planarBytes, ours.data(), planarBytes),
                c.minimumPsnr);
    }
  }
}

// 25 frames a second, 2 s. x264 codes closed groups whose B-pictures reach back past the
// sync sample's decode time; ffmpeg's MPEG-4 part 2 coder leaves groups open, so the
// B-pictures after each sync sample lean on the group before it.
const MovieCase kSweeps[] = {
    {"h264-bframes.mov",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -bf 3 -g 12 "
     "-pix_fmt yuv420p -f mov",
     true, 45},
    {"mpeg4-open-gop.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v mpeg4 -bf 2 -g 12 -q:v 3 "
     "-f mp4",
     true, 45},
};

INSTANTIATE_TEST_SUITE_P(Movies, SeekSweepTest, ::testing::ValuesIn(kSweeps),
                         [](const auto& param) { return TestName(param.param.name); });

// QuickTime writes DV movies with a 640 x 480 track header over 720 x 480 pictures; ffmpeg
// writes 720 and a pixel aspect box. The fixture gets QuickTime's track header.
std::string MakeFourByThreeDv() {
  const std::string made =
      MakeVideoFixture("dv-720.mov",
                       "-f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=1 -c:v dvvideo "
                       "-pix_fmt yuv411p -aspect 4:3 -f mov");
  if (made.empty()) {
    return made;
  }
  std::FILE* in = std::fopen(made.c_str(), "rb");
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(in);
  for (size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, "tkhd", 4) == 0) {
      size_t size = (size_t{bytes[i - 4]} << 24) | (size_t{bytes[i - 3]} << 16) |
                    (size_t{bytes[i - 2]} << 8) | bytes[i - 1];
      size_t width = i - 4 + size - 8;  // 16.16 width, then height, end the box
      if (size < 16 || width + 4 > bytes.size()) {
        return std::string();
      }
      const uint8_t fourByThree[4] = {0x02, 0x80, 0x00, 0x00};  // 640.0
      std::memcpy(bytes.data() + width, fourByThree, 4);
      break;
    }
  }
  const std::string path = tarvilo::testing::VideoFixtureDir() + "/dv-640.mov";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return path;
}

TEST(RealMovieDisplayTest, DvShowsItsFourByThreeDisplaySize) {
  const std::string path = MakeFourByThreeDv();
  ASSERT_FALSE(path.empty());
  OpenMovie movie(path);
  ASSERT_NE(movie.media, nullptr);
  VideoTrackReader reader;
  reader.Open(movie.media, movie.movie);
  ASSERT_TRUE(reader.Ready());
  EXPECT_EQ(reader.DecodedWidth(), 720);
  EXPECT_EQ(reader.DecodedHeight(), 480);
  EXPECT_EQ(reader.DisplayWidth(), 640);
  EXPECT_EQ(reader.DisplayHeight(), 480);
  Delivered delivered = Play(reader, 0.0);
  int status = 0;
  EXPECT_EQ(delivered.starts.size(), PacketTimes(path, &status).size());
  // Scaled by this system's bicubic scaler and by ffmpeg's: close, not equal. The luma
  // alone is compared, the chroma having come through different 4:1:1 upsamplings.
  std::vector<uint8_t> oracle = OracleFrames(path, reader);
  ASSERT_EQ(oracle.size(), delivered.pictures.size());
  std::vector<uint8_t> ourLuma, oracleLuma;
  for (size_t i = 0; i < oracle.size(); i += 2) {
    ourLuma.push_back(delivered.pictures[i]);
    oracleLuma.push_back(oracle[i]);
  }
  EXPECT_GT(Psnr(oracleLuma.data(), ourLuma.data(), ourLuma.size()), 30);
}

}  // namespace
