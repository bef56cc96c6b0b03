// Sample tables of files the ffmpeg tool makes, against ffprobe's packet list: every
// packet's offset, size, decode time, display time and sync flag.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffmpeg_tool.h"
#include "movie/movie_model.h"
#include "qt_test_env.h"

namespace {

using tarvilo::testing::RunCapture;

using qttest::MakeWithFfmpeg;

struct Packet {
  int stream;
  int64_t pos, size, pts, dts;
  bool key;
};

std::vector<Packet> Probe(const std::string& path) {
  std::string command =
      "ffprobe -v error -ignore_editlist 1 -show_packets -show_entries "
      "packet=stream_index,pos,size,pts,dts,flags -of json '" +
      path + "'";
  int status = 0;
  const std::vector<uint8_t> output = RunCapture(command, &status);
  const std::string text(output.begin(), output.end());
  std::vector<Packet> packets;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded())
    return packets;
  for (const auto& p : json["packets"]) {
    packets.push_back({p["stream_index"].get<int>(), std::stoll(p["pos"].get<std::string>()),
                       std::stoll(p["size"].get<std::string>()), p.value("pts", int64_t(0)),
                       p.value("dts", int64_t(0)), p["flags"].get<std::string>()[0] == 'K'});
  }
  return packets;
}

struct Case {
  const char* file;
  std::string arguments;
  int tracks;
};

// Streams of uncompressed or fixed-ratio sound are compared per packet start: ffprobe cuts
// their chunks into packets of its own size, QuickTime counts one sample per frame.
void CompareWithPackets(const std::string& path, int tracks, const std::vector<Packet>& packets) {
  auto file = qtmovie::MovieFile::Open(path);
  ASSERT_NE(file, nullptr);
  qtmovie::MovieModel movie;
  ASSERT_EQ(qtmovie::ParseMovie(*file, &movie), qtmovie::ParseError::kNone);
  ASSERT_EQ(int(movie.tracks.size()), tracks);
  ASSERT_FALSE(packets.empty());
  std::vector<uint64_t> next(movie.tracks.size(), 0);
  std::vector<int64_t> bytes(movie.tracks.size(), 0);
  for (const Packet& p : packets) {
    ASSERT_LT(size_t(p.stream), movie.tracks.size());
    const qtmovie::TrackModel& track = movie.tracks[size_t(p.stream)];
    bytes[size_t(p.stream)] += p.size;
    qtmovie::SampleInfo info;
    uint64_t index = 0;
    ASSERT_TRUE(track.table.SampleAtTime(p.dts, &index)) << "dts " << p.dts;
    ASSERT_TRUE(track.table.Info(index, &info));
    EXPECT_EQ(info.offset, p.pos) << "stream " << p.stream << " dts " << p.dts;
    EXPECT_EQ(info.decodeTime, p.dts) << "stream " << p.stream;
    const bool perSample = !(track.handlerType == FOUR_CHAR_CODE("soun") && info.duration == 1);
    if (perSample) {
      EXPECT_EQ(index, next[size_t(p.stream)]) << "stream " << p.stream << ": a sample skipped";
      EXPECT_EQ(int64_t(info.size), p.size) << "stream " << p.stream << " dts " << p.dts;
      EXPECT_EQ(info.decodeTime + info.displayOffset, p.pts)
          << "stream " << p.stream << " dts " << p.dts;
      EXPECT_EQ(info.sync, p.key) << "stream " << p.stream << " dts " << p.dts;
      next[size_t(p.stream)] = index + 1;
    }
  }
  for (size_t t = 0; t < movie.tracks.size(); ++t) {
    EXPECT_EQ(int64_t(movie.tracks[t].table.TotalBytes()), bytes[t]) << "track " << t;
    if (next[t] != 0) {
      EXPECT_EQ(next[t], movie.tracks[t].table.SampleCount()) << "track " << t;
    }
  }
}

void CompareFileWithFfprobe(const std::string& path, int tracks) {
  CompareWithPackets(path, tracks, Probe(path));
}

const char kVideo[] = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const char kSound[] = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";

class FfprobeTables : public ::testing::TestWithParam<Case> {};

TEST_P(FfprobeTables, EverySampleMatchesFfprobe) {
  SCOPED_TRACE(GetParam().file);
  CompareFileWithFfprobe(MakeWithFfmpeg(GetParam().file, GetParam().arguments), GetParam().tracks);
}

// Sound as QuickTime itself stores it (one sample a frame, packets of 64 frames for ima4),
// which the ffmpeg tool does not write: the movie writer's files, read by both.
TEST(FfprobeTablesWriter, QuickTimeFrameModelSound) {
  using namespace moviewriter;
  MovieSpec spec;
  spec.tracks = {RawVideoTrack(kYuvs, 16, 8, 5, 600, 120),
                 PcmSoundTrack(kTwos, 2, 44100, KnownPcm(2, 4410), 1000),
                 PcmSoundTrack(kIn24, 1, 8000, KnownPcm(1, 800), 300)};
  TrackSpec ima;
  ima.handlerType = kSoun;
  ima.timeScale = 22050;
  ima.soundFrameModel = true;
  SoundEntryFields fields;
  fields.format = FourCC("ima4");
  fields.channels = 1;
  fields.sampleRate = 22050;
  fields.version = 1;
  fields.samplesPerPacket = 64;
  fields.bytesPerPacket = 34;
  fields.bytesPerFrame = 34;
  fields.bytesPerSample = 2;
  ima.descriptions = {SoundEntry(fields)};
  for (int chunk = 0; chunk < 3; ++chunk) {
    SampleSpec s;
    s.frames = 64 * 5;
    s.data.assign(34 * 5, uint8_t(chunk));
    ima.samples.push_back(s);
  }
  spec.tracks.push_back(ima);
  std::string path = qttest::ScratchPath("writer-sound.mov");
  ASSERT_TRUE(WriteFile(path, WriteMovie(spec)));
  CompareFileWithFfprobe(path, 4);
}

std::string Both(const char* codecs) {
  return std::string(kVideo) + kSound + "-t 1 " + codecs;
}

std::string FileName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.file; *p; ++p)
    name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FfprobeTables,
    ::testing::Values(
        Case{"h264_bframes_aac.mov", Both("-c:v libx264 -bf 2 -g 12 -c:a aac"), 2},
        Case{"h264_faststart.mp4", Both("-c:v libx264 -bf 3 -g 10 -c:a aac -movflags +faststart"),
             2},
        Case{"mpeg4_alac.mov", Both("-c:v mpeg4 -bf 1 -c:a alac"), 2},
        Case{"mjpeg_ulaw.mov", Both("-c:v mjpeg -c:a pcm_mulaw"), 2},
        Case{"prores_ima4.mov", Both("-c:v prores_ks -c:a adpcm_ima_qt"), 2},
        Case{"dv_s16.mov",
             (std::string(kVideo) + kSound +
              "-t 1 -s 720x480 -r 30000/1001 -pix_fmt yuv411p -c:v dvvideo -c:a pcm_s16le"),
             2},
        Case{"pcm_s24.mov", (std::string(kSound) + "-t 1 -ac 2 -c:a pcm_s24le"), 1},
        Case{"pcm_f32.mov", (std::string(kSound) + "-t 1 -c:a pcm_f32be"), 1},
        Case{"aac.m4a", (std::string(kSound) + "-t 2 -c:a aac"), 1},
        Case{"alac.m4a", (std::string(kSound) + "-t 1 -c:a alac"), 1},
        Case{"h264_aac.3gp", Both("-c:v libx264 -bf 0 -c:a aac -ar 16000 -ac 1"), 2},
        Case{"h264_aac.f4v", Both("-c:v libx264 -c:a aac -f f4v"), 2},
        Case{"hevc_bframes.mov",
             std::string(kVideo) +
                 "-t 1 -c:v libx265 -x265-params log-level=none:bframes=3 -tag:v hvc1",
             1},
        Case{"h263_aac.3g2", Both("-s 176x144 -c:v h263 -c:a aac -ar 8000 -ac 1"), 2},
        Case{"png.mov", std::string(kVideo) + "-t 0.4 -c:v png", 1},
        // Movie fragments: samples in 'moof'/'traf'/'trun' after an empty movie box, with
        // explicit base offsets, offsets from the fragment's start, implicit offsets (each
        // track fragment after the one before), one fragment per track, and the first
        // fragment's samples inside the movie box itself.
        Case{"frag_empty_moov.mp4",
             Both("-c:v libx264 -bf 2 -g 12 -c:a aac -movflags frag_keyframe+empty_moov"), 2},
        Case{"frag_base_moof.mp4",
             Both("-c:v libx264 -bf 3 -g 8 -c:a aac "
                  "-movflags frag_keyframe+empty_moov+default_base_moof"),
             2},
        Case{"frag_implicit_offsets.mp4",
             Both("-c:v libx264 -bf 2 -g 8 -c:a aac "
                  "-movflags frag_keyframe+empty_moov+omit_tfhd_offset"),
             2},
        Case{"frag_separate_moof.mov",
             Both("-c:v mpeg4 -bf 1 -g 6 -c:a alac -frag_duration 200000 "
                  "-movflags empty_moov+separate_moof"),
             2},
        Case{"frag_dash.mp4", Both("-c:v libx264 -bf 2 -g 10 -c:a aac -movflags dash+global_sidx"),
             2},
        Case{"frag_pcm.mov", Both("-c:v mjpeg -c:a pcm_s16le -movflags frag_keyframe+empty_moov"),
             2},
        Case{"frag_moov_samples.mp4",
             Both("-c:v libx264 -bf 2 -g 6 -c:a aac -movflags frag_keyframe"), 2}),
    FileName);

// Fragments whose 'tfdt' starts leave gaps after the fragments before them (a recording
// that paused): from the third fragment on, the video starts 1.5 s and the sound 0.25 s later
// than the samples before end. Every sample is at ffprobe's time.
TEST(FfprobeTablesFragments, GapsBetweenFragmentsFollowTheirStartTimes) {
  using namespace moviewriter;
  const std::string intact =
      MakeWithFfmpeg("frag_gaps_source.mp4",
                     Both("-c:v libx264 -bf 2 -g 5 -c:a aac -movflags frag_keyframe+empty_moov"));
  Bytes file = qttest::ReadFile(intact);
  ASSERT_FALSE(file.empty());
  const uint64_t gaps[2] = {1536 * 15, 11025};  // video at 1/15360 s, sound at 1/44100 s
  int patched = 0;
  for (int moof = 2; FindBox(file, "moof[" + std::to_string(moof) + "]"); ++moof) {
    for (int traf = 0; traf < 2; ++traf) {
      const auto tfdt = FindBox(
          file, "moof[" + std::to_string(moof) + "]/traf[" + std::to_string(traf) + "]/tfdt");
      ASSERT_TRUE(tfdt);
      ASSERT_EQ(file[*tfdt + 8], 1);  // version 1: a 64-bit time
      PatchBE64(file, *tfdt + 12, qtmovie::LoadBE64(file.data() + *tfdt + 12) + gaps[traf]);
      ++patched;
    }
  }
  ASSERT_GE(patched, 4);
  const std::string path = qttest::ScratchPath("frag_gaps.mp4");
  ASSERT_TRUE(WriteFile(path, file));
  CompareFileWithFfprobe(path, 2);
}

// A file cut short (an interrupted download or recording) keeps every sample that lies
// wholly inside it: ffprobe's packets of the whole file that end before the cut, which falls
// one byte into a packet. Single-chunk sound tracks whose only chunk passes the cut, and
// fragments whose runs pass it.
TEST(FfprobeTablesCut, KeepsEverySampleInsideTheFile) {
  struct CutCase {
    const char* file;
    std::string arguments;
    int tracks;
    double fraction;
  };
  const CutCase cases[] = {
      {"cut_faststart.m4a", std::string(kSound) + "-t 3 -c:a aac -movflags +faststart", 1, 0.6},
      {"cut_faststart_pcm.mov", std::string(kSound) + "-t 3 -c:a pcm_s16le -movflags +faststart", 1,
       0.6},
      {"cut_fragments.mp4",
       std::string(kVideo) + kSound +
           "-t 2 -c:v libx264 -bf 2 -g 50 -c:a aac -movflags frag_keyframe+empty_moov",
       2, 0.9},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = MakeWithFfmpeg(c.file, c.arguments);
    const std::vector<Packet> packets = Probe(path);
    ASSERT_FALSE(packets.empty());
    moviewriter::Bytes bytes = qttest::ReadFile(path);
    const int64_t aim = int64_t(double(bytes.size()) * c.fraction);
    int64_t cut = -1;
    for (const Packet& p : packets) {
      if (p.pos <= aim && aim < p.pos + p.size)
        cut = p.pos + 1;
    }
    ASSERT_GT(cut, 0) << "no packet at " << aim;
    std::vector<Packet> inside;
    for (const Packet& p : packets) {
      if (p.pos + p.size <= cut)
        inside.push_back(p);
    }
    ASSERT_LT(inside.size(), packets.size());
    const std::string cutPath = qttest::ScratchPath(std::string("cut-") + c.file);
    bytes.resize(size_t(cut));
    ASSERT_TRUE(moviewriter::WriteFile(cutPath, bytes));
    CompareWithPackets(cutPath, c.tracks, inside);
  }
}

// The time base ffprobe gives a file's first stream, as numerator and denominator.
std::pair<int64_t, int64_t> ProbeTimeBase(const std::string& path) {
  int status = 0;
  const std::vector<uint8_t> output =
      RunCapture("ffprobe -v error -select_streams 0 -show_entries stream=time_base -of csv=p=0 '" +
                     path + "'",
                 &status);
  long long num = 0, den = 0;
  if (std::sscanf(std::string(output.begin(), output.end()).c_str(), "%lld/%lld", &num, &den) != 2)
    return {0, 0};
  return {num, den};
}

// Raw DV streams that ffmpeg writes (DV25 PAL, DV50 NTSC): every frame where ffprobe has it,
// stamped at ffprobe's time exactly (decode time / time scale = pts × time base).
void CompareRawDv(const std::string& path, size_t frames, int64_t frameBytes) {
  auto file = qtmovie::MovieFile::Open(path);
  ASSERT_NE(file, nullptr);
  qtmovie::MovieModel movie;
  ASSERT_EQ(qtmovie::ParseMovie(*file, &movie), qtmovie::ParseError::kNone);
  ASSERT_EQ(movie.tracks.size(), 1u);
  const auto& table = movie.tracks[0].table;
  const int64_t timeScale = movie.tracks[0].timeScale;
  ASSERT_EQ(table.SampleCount(), frames);
  const auto [timeBaseNum, timeBaseDen] = ProbeTimeBase(path);
  ASSERT_GT(timeBaseDen, 0);
  size_t video = 0;
  for (const Packet& p : Probe(path)) {
    if (p.size != frameBytes)
      continue;  // ffprobe also lists the DV audio as packets
    qtmovie::SampleInfo info;
    ASSERT_TRUE(table.Info(video, &info));
    EXPECT_EQ(info.offset, p.pos);
    EXPECT_EQ(int64_t(info.size), p.size);
    EXPECT_EQ(info.decodeTime * timeBaseDen, p.pts * timeBaseNum * timeScale) << "frame " << video;
    EXPECT_EQ((info.decodeTime + info.duration) * timeBaseDen,
              (p.pts + 1) * timeBaseNum * timeScale)
        << "frame " << video;
    ++video;
  }
  EXPECT_EQ(video, frames);
}

TEST(FfprobeTablesDv, Dv25PalFrames) {
  CompareRawDv(
      MakeWithFfmpeg("raw.dv", std::string(kVideo) +
                                   "-t 1 -s 720x576 -r 25 -pix_fmt yuv420p -c:v dvvideo -f dv"),
      25, 144000);
}

TEST(FfprobeTablesDv, Dv50NtscFrames) {
  CompareRawDv(
      MakeWithFfmpeg("dv50.dv", std::string(kVideo) + "-t 0.2 -s 720x480 -r 30000/1001 "
                                                      "-pix_fmt yuv422p -c:v dvvideo -f dv"),
      6, 240000);
}

// DVCPRO HD: 1080 lines in four DIF channels, 720 lines in two (the size of a DV50 frame).
TEST(FfprobeTablesDv, DvcproHdFrames) {
  struct HdCase {
    const char* file;
    const char* arguments;
    size_t frames;
    int64_t frameBytes;
    int16_t width, height;
    OSType codecType;
  };
  const HdCase cases[] = {
      {"hd1080i60.dv", "-s 1280x1080 -r 30000/1001", 6, 480000, 1280, 1080, FOUR_CHAR_CODE("dvh6")},
      {"hd1080i50.dv", "-s 1440x1080 -r 25", 5, 576000, 1440, 1080, FOUR_CHAR_CODE("dvh5")},
      {"hd720p60.dv", "-s 960x720 -r 60000/1001", 12, 240000, 960, 720, FOUR_CHAR_CODE("dvhp")},
  };
  for (const HdCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = MakeWithFfmpeg(c.file, std::string(kVideo) + "-t 0.2 " + c.arguments +
                                                        " -pix_fmt yuv422p -c:v dvvideo -f dv");
    CompareRawDv(path, c.frames, c.frameBytes);
    auto file = qtmovie::MovieFile::Open(path);
    qtmovie::MovieModel movie;
    ASSERT_EQ(qtmovie::ParseMovie(*file, &movie), qtmovie::ParseError::kNone);
    ImageDescription image;
    ASSERT_GE(movie.tracks[0].descriptions[0].size(), sizeof image);
    std::memcpy(&image, movie.tracks[0].descriptions[0].data(), sizeof image);
    EXPECT_EQ(image.cType, c.codecType);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

}  // namespace
