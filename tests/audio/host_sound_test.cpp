// `tarvilo play --audio-out` as a user runs it, for sound that the "Audio" pin passes through
// undecoded (the stand-in's converter refuses the format): raw AAC becomes an ADTS stream
// byte for byte as ffmpeg frames the same packets, AMR an AMR file of the stored frames; a
// file that cannot hold the pin's sound gives one clear line, and the pictures still play.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffmpeg_tool.h"
#include "platform/win32.h"

namespace tarvilo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FixtureDir;
using testing::MakeFixture;
using testing::RunCapture;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class HostSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = FixtureDir() + "/host-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The host and this process share the registry file, so the host's QuickTime stand-in
    // sees the refused formats written here.
    registry = folder + "/registry.sqlite";
    ::setenv("TARVILO_REGISTRY", registry.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime\\StandIn", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char refused[] = "mp4a,samr";
    ASSERT_EQ(RegSetValueExA(key, "RefuseFormats", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(refused), sizeof refused),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Runs the host; standard output and error together.
  std::string Tarvilo(const std::string& arguments, int* status) {
    const Bytes out = RunCapture("TARVILO_REGISTRY='" + registry + "' '" +
                                     std::string(TARVILO_HOST_PATH) + "' " + arguments + " 2>&1",
                                 status);
    return std::string(out.begin(), out.end());
  }

  std::string folder;
  std::string registry;
};

TEST_F(HostSoundTest, PassedThroughAacBecomesAnAdtsStream) {
  // Video and AAC, so that the same run also shows the pictures playing beside the sound.
  const std::string movie =
      MakeFixture("video-aac.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 "
                  "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 "
                  "-c:v mjpeg -c:a aac -b:a 96k");
  ASSERT_FALSE(movie.empty());
  int status = 0;
  const Bytes expected = RunCapture(
      "ffmpeg -nostdin -v error -i '" + movie + "' -map 0:a:0 -c copy -f adts -", &status);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(expected.empty());

  const std::string aac = folder + "/sound.aac";
  const std::string output = Tarvilo("play '" + movie + "' --audio-out '" + aac + "'", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("75 pictures"), std::string::npos) << output;
  const Bytes written = ReadFile(aac);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  // And it decodes: ffmpeg reads the stream we framed.
  const Bytes decoded = testing::DecodeS16(aac, &status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(decoded.size(), size_t(2) * 44100 * 4);

  // A .wav file cannot hold raw AAC and nothing else was asked for: one line says so, the
  // run fails, and no misleading empty sound file is left.
  const std::string wav = folder + "/sound.wav";
  const std::string refused = Tarvilo("play '" + movie + "' --audio-out '" + wav + "'", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << refused;
  EXPECT_NE(refused.find("Audio: the sound is AAC"), std::string::npos) << refused;
  EXPECT_NE(refused.find("a .aac file"), std::string::npos) << refused;
  EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
  EXPECT_FALSE(std::filesystem::exists(wav));

  // With pictures asked for too, the pictures are written and the exit code says that the
  // sound was not.
  const std::string y4m = folder + "/pictures.y4m";
  const std::string partly =
      Tarvilo("play '" + movie + "' --video-out '" + y4m + "' --audio-out '" + wav + "'", &status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << partly;
  EXPECT_NE(partly.find("75 pictures"), std::string::npos) << partly;
  EXPECT_NE(partly.find("Audio: the sound is AAC"), std::string::npos) << partly;
  EXPECT_TRUE(std::filesystem::exists(y4m));
  EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(HostSoundTest, PassedThroughAmrBecomesAnAmrFile) {
  // AMR-NB frames of mode 7 (a header byte 0x3C and 31 bytes each), remuxed into .3gp.
  Bytes amr = {'#', '!', 'A', 'M', 'R', '\n'};
  for (int frame = 0; frame < 150; ++frame) {  // 3 s of 20 ms frames
    amr.push_back(0x3C);
    for (int i = 0; i < 31; ++i) {
      amr.push_back(uint8_t(frame * 13 + i * 5));
    }
  }
  const std::string source = folder + "/frames.amr";
  std::ofstream(source, std::ios::binary)
      .write(reinterpret_cast<const char*>(amr.data()), std::streamsize(amr.size()));
  const std::string movie = folder + "/sound.3gp";
  int status = 0;
  RunCapture("ffmpeg -nostdin -v error -y -i '" + source + "' -c copy '" + movie + "' 2>&1",
             &status);
  ASSERT_EQ(status, 0);

  const std::string out = folder + "/out.amr";
  std::string output = Tarvilo("play '" + movie + "' --audio-out '" + out + "'", &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(ReadFile(out) == amr) << ReadFile(out).size() << " bytes";

  // The movie has nothing else to play: a file that cannot hold AMR is then the failure.
  output = Tarvilo("play '" + movie + "' --audio-out '" + folder + "/out.aac'", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("the sound is AMR"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

// Decoded sound from --start to --stop: the .wav file holds exactly ffmpeg's decode of those
// frames, also where both points fall inside AAC packets (the packet before the start is
// decoded first and cut, the block holding the stop ends there).
TEST_F(HostSoundTest, PlayWritesExactlyFromTheStartToTheStop) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime\\StandIn", 0, KEY_SET_VALUE, &key),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "RefuseFormats", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string movie =
      MakeFixture("tone.m4a",
                  "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 "
                  "-c:a aac -b:a 128k -aac_pns 0");
  ASSERT_FALSE(movie.empty());
  int status = 0;
  const Bytes decoded = testing::DecodeS16(movie, &status, "-ignore_editlist 1");
  ASSERT_EQ(status, 0);

  const std::string wav = folder + "/part.wav";
  const std::string output =
      Tarvilo("play '" + movie + "' --start 1.5 --stop 2.75 --audio-out '" + wav + "'", &status);
  ASSERT_EQ(status, 0) << output;
  const Bytes file = ReadFile(wav);
  const auto data = std::search(file.begin(), file.end(), std::begin("data"), std::end("data") - 1);
  ASSERT_NE(data, file.end());
  const Bytes written(data + 8, file.end());
  const size_t first = size_t(66150) * 4;  // 1.5 s
  const size_t last = size_t(121275) * 4;  // 2.75 s
  ASSERT_EQ(written.size(), last - first);
  int worst = 0;
  for (size_t i = 0; i + 1 < written.size(); i += 2) {
    const int x = int16_t(written[i] | (written[i + 1] << 8));
    const int y = int16_t(decoded[first + i] | (decoded[first + i + 1] << 8));
    worst = std::max(worst, std::abs(x - y));
  }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace tarvilo
