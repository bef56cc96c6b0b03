// Sound descriptions of ISO files report the stream's real channels and rate, from the
// codec's configuration, where the entry stores template values: against ffprobe.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "ffmpeg_tool.h"
#include "movie/movie_model.h"
#include "qt_test_env.h"

namespace {

using tarvilo::testing::RunCapture;

// What ffprobe says of the first sound stream. Zero channels stands for a probe that gave no
// answer.
struct Shape {
  int channels = 0;
  int sampleRate = 0;
};

Shape ProbeSound(const std::string& path) {
  const std::string command =
      "ffprobe -v error -select_streams a:0 -show_entries stream=channels,sample_rate -of json '" +
      path + "'";
  int status = 0;
  const std::vector<uint8_t> output = RunCapture(command, &status);
  const std::string text(output.begin(), output.end());
  // With exceptions off, output that is not JSON gives a discarded value, which the next line
  // tests before indexing. A missing "streams" reads as null and counts as empty.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || json["streams"].empty())
    return {};
  const auto& stream = json["streams"][0];
  // ffprobe prints the channel count as a JSON number but the sample rate as a string, hence the
  // conversion.
  return {stream.value("channels", 0), std::stoi(stream.value("sample_rate", std::string("0")))};
}

struct Case {
  const char* file;
  const char* arguments;
};

// GoogleTest accepts only letters, digits and underscores in parameter names, so "aac_mono.m4a"
// becomes "aac_mono_m4a". The extension stays in, which keeps the three aac_mono files distinct.
std::string FileName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.file; *p; ++p)
    name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
}

class IsoSoundShape : public ::testing::TestWithParam<Case> {};

void ExpectShapeOfFfprobe(const std::string& path) {
  const Shape probed = ProbeSound(path);
  // A failed probe must stop here, or its zeros would be compared as if they were the stream's
  // shape.
  ASSERT_GT(probed.channels, 0);
  auto file = qtmovie::MovieFile::Open(path);
  ASSERT_NE(file, nullptr);
  qtmovie::MovieModel movie;
  ASSERT_EQ(qtmovie::ParseMovie(*file, &movie), qtmovie::ParseError::kNone);
  ASSERT_EQ(movie.tracks.size(), 1u);
  ASSERT_FALSE(movie.tracks[0].descriptions.empty());
  SoundDescription sound;
  ASSERT_GE(movie.tracks[0].descriptions[0].size(), sizeof sound);
  // The description is raw bytes with no promised alignment, so it is copied into the struct once
  // its size is known to suffice.
  std::memcpy(&sound, movie.tracks[0].descriptions[0].data(), sizeof sound);
  EXPECT_EQ(sound.numChannels, probed.channels);
  // The rate is 16.16 fixed point, and the shift keeps the whole hertz.
  EXPECT_EQ(int(sound.sampleRate >> 16), probed.sampleRate);
}

std::string MakeCase(const Case& c) {
  return qttest::MakeWithFfmpeg(
      c.file,
      std::string("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.3 ") + c.arguments);
}

TEST_P(IsoSoundShape, DescriptionMatchesTheStream) {
  ExpectShapeOfFfprobe(MakeCase(GetParam()));
}

// A description that stores 0 channels and a rate of 0 (damaged, or written so) still plays:
// the codec's configuration gives both, as ffprobe finds them.
TEST_P(IsoSoundShape, ZeroChannelsAndRateComeFromTheCodecConfiguration) {
  const std::string intact = MakeCase(GetParam());
  moviewriter::Bytes bytes = qttest::ReadFile(intact);
  const auto stsd = moviewriter::FindBox(bytes, "moov/trak[0]/mdia/minf/stbl/stsd");
  ASSERT_TRUE(stsd);
  // The first entry follows the box header (8 bytes), version and flags (4) and entry count (4).
  const size_t entry = *stsd + 16;
  bytes[entry + 24] = bytes[entry + 25] = 0;     // channels
  moviewriter::PatchBE32(bytes, entry + 32, 0);  // rate, 16.16
  // The damaged copy gets its own name, because the intact file is made once and used by both
  // tests.
  const std::string path = qttest::ScratchPath(std::string("zero-shape-") + GetParam().file);
  ASSERT_TRUE(moviewriter::WriteFile(path, bytes));
  ExpectShapeOfFfprobe(path);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IsoSoundShape,
    ::testing::Values(Case{"aac_mono.m4a", "-c:a aac -ac 1 -ar 22050"},
                      Case{"aac_51.mp4", "-c:a aac -ac 6 -ar 48000"},
                      Case{"aac_mono.3gp", "-c:a aac -ac 1 -ar 8000"},
                      Case{"alac_mono.m4a", "-c:a alac -ac 1 -ar 32000"},
                      Case{"alac_3ch.m4a", "-c:a alac -ac 3 -ar 11025 -sample_fmt s32p"},
                      // QuickTime's own entries already say what the stream holds.
                      Case{"aac_mono.mov", "-c:a aac -ac 1 -ar 16000"}),
    FileName);

}  // namespace
