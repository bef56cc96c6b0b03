// The host's command line as a user meets it, through the built tarvilo: times and counts,
// values it refuses before anything is opened, and the registration it finds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "movie_writer.h"
#include "platform/win32.h"
#include "support/ffmpeg_tool.h"

namespace {

using tarvilo::testing::RunCapture;

struct HostRun {
  int status = -1;
  std::string output;  // standard output and error
};

class HostCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = tarvilo::testing::MakeDirectory(
        std::string(TARVILO_HOST_FIXTURE_DIR) + "/" + std::to_string(::getpid()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Runs tarvilo with a registry of the test's own.
  HostRun Tarvilo(const std::string& arguments, const std::string& environment = "") {
    int status = 0;
    auto bytes = RunCapture("TARVILO_REGISTRY='" + folder + "/registry.sqlite' " + environment +
                                " '" + TARVILO_HOST_PATH + "' " + arguments + " 2>&1",
                            &status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
  }

  static std::string Sample() {
    return std::string(TARVILO_SOURCE_DIR) + "/samples/tarvilo-sample.mov";
  }

  std::string folder;
};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The first column of ffprobe's frame list: presentation times in seconds.
std::vector<double> FrameTimes(const std::string& path) {
  int status = 0;
  auto text = RunCapture("ffprobe -v error -show_entries frame=pts_time -of csv=p=0 '" + path + "'",
                         &status);
  std::vector<double> times;
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    times.push_back(std::atof(line.c_str()));
  }
  return times;
}

// Every value the play command refuses: one line, exit 2 (a command-line error), and an
// output file already there is left as it was.
TEST_F(HostCliTest, RefusedValuesLeaveTheOutputsAlone) {
  const std::string keep = folder + "/keep.y4m";
  std::ofstream(keep) << "keep me";
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"--start 1e300", "not a time"},  // once a cast out of range
      {"--start inf", "not a time"},     {"--stop -1", "not a time"},
      {"--start ''", "cannot be empty"}, {"--stop 99999999999999999999", "too large"},
      {"--start 1:75", "00 to 59"},      {"--video-format ''", "cannot be empty"},
      {"--frames 0", "above 0"},         {"--frames 2.5", "above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const HostRun run = Tarvilo("play '" + Sample() + "' --video-out '" + keep + "' " + c.options);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(Lines(run.output), 1) << run.output;
  }
  // Both times are fine alone, but the stop lies before the start.
  const HostRun run =
      Tarvilo("play '" + Sample() + "' --video-out '" + keep + "' --start 0:03 --stop 1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("start before stop"), std::string::npos) << run.output;
  EXPECT_EQ(ReadAll(keep), "keep me");
}

// A clock time and plain seconds give the same play; --frames ends it after that many
// pictures, counted by ffprobe in the file written.
TEST_F(HostCliTest, ClockTimesAndAPictureCount) {
  const HostRun clock = Tarvilo("play '" + Sample() + "' --start 0:01.5 --stop 00:00:03 " +
                                "--video-out '" + folder + "/clock.y4m'");
  ASSERT_EQ(clock.status, 0) << clock.output;
  const HostRun seconds =
      Tarvilo("play '" + Sample() + "' --start 1.5 --stop 3 --video-out '" + folder + "/s.y4m'");
  ASSERT_EQ(seconds.status, 0) << seconds.output;
  EXPECT_EQ(ReadAll(folder + "/clock.y4m"), ReadAll(folder + "/s.y4m"));
  EXPECT_FALSE(ReadAll(folder + "/s.y4m").empty());

  const HostRun counted =
      Tarvilo("play '" + Sample() + "' --start 1 --frames 7 --video-out '" + folder + "/7.y4m'");
  ASSERT_EQ(counted.status, 0) << counted.output;
  EXPECT_NE(counted.output.find("7 pictures"), std::string::npos) << counted.output;
  EXPECT_EQ(FrameTimes(folder + "/7.y4m").size(), 7u);
  // More than the movie holds: all of them, and a clean end.
  const HostRun all = Tarvilo("play '" + Sample() + "' --frames 100000");
  ASSERT_EQ(all.status, 0) << all.output;
  EXPECT_NE(all.output.find("100 pictures"), std::string::npos) << all.output;
}

// --audio-format names the kind of sound file apart from its name: ffprobe reads what was
// written. A kind that cannot hold the track's sound (decoded AAC is PCM) or an unknown name
// fails with one line before anything plays, and an existing file under the name stays as it
// was, even with -y.
TEST_F(HostCliTest, AudioFormatChoosesTheSoundFile) {
  const struct {
    const char* format;
    const char* name;  // the output's name, which the format overrides
    int status;
    const char* written;  // ffprobe's codec_name,sample_rate,channels; or the message
  } cases[] = {
      {"wav", "sound.raw", 0, "pcm_s16le,44100,2"},
      {"WAV", "sound.snd", 0, "pcm_s16le,44100,2"},
      {"raw", "sound.wav", 0, ""},
      {"aac", "sound.aac", 1, "the sound is 16-bit PCM, which a .aac file cannot hold"},
      {"amr", "sound.wav", 1, "which a .amr file cannot hold"},
      {"mp3", "sound.mp3", 1, "unknown sound format mp3 (wav, aac, amr or raw)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = folder + "/" + c.name;
    std::ofstream(out) << "keep me";
    const HostRun run = Tarvilo("play -y '" + Sample() + "' --stop 0.5 --audio-format " + c.format +
                                " --audio-out '" + out + "'");
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status != 0) {
      EXPECT_NE(run.output.find(c.written), std::string::npos) << run.output;
      EXPECT_EQ(Lines(run.output), 1) << run.output;
      EXPECT_EQ(ReadAll(out), "keep me");
      continue;
    }
    const std::string bytes = ReadAll(out);
    if (std::string(c.format) == "raw") {
      // Half a second of 16-bit stereo at 44100 Hz, and no header.
      EXPECT_EQ(bytes.size(), 22050u * 4);
      EXPECT_NE(bytes.substr(0, 4), "RIFF");
      continue;
    }
    int status = 0;
    const auto probed = RunCapture(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:stream=duration_ts "
        "-of csv=p=0 '" +
            out + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(probed.begin(), probed.end()), std::string(c.written) + ",22050\n");
  }
  // Nothing but the outputs the cases named is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tarvilo-"), std::string::npos)
        << entry.path();
  }
}

// The presentation ends of the first video track's pictures in 100-ns units, in presentation
// order, by ffprobe's packet list in media time (as the host stamps without --edit-lists).
std::vector<double> PictureEnds(const std::string& movie) {
  int status = 0;
  const std::string probe = "ffprobe -v error -ignore_editlist 1 -select_streams v:0 ";
  auto base =
      RunCapture(probe + "-show_entries stream=time_base -of csv=p=0 '" + movie + "'", &status);
  long long num = 0;
  long long den = 0;
  std::sscanf(std::string(base.begin(), base.end()).c_str(), "%lld/%lld", &num, &den);
  auto text =
      RunCapture(probe + "-show_entries packet=pts,duration -of csv=p=0 '" + movie + "'", &status);
  std::vector<std::pair<long long, long long>> packets;
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    long long pts = 0;
    long long duration = 0;
    if (std::sscanf(line.c_str(), "%lld,%lld", &pts, &duration) == 2) {
      packets.emplace_back(pts, duration);
    }
  }
  std::sort(packets.begin(), packets.end());
  std::vector<double> ends;
  for (const auto& [pts, duration] : packets) {
    ends.push_back(static_cast<double>(pts + duration) * 1e7 * num / den);
  }
  return ends;
}

// The data of a 16-bit WAV file.
std::string WavData(const std::string& bytes) {
  const size_t data = bytes.find("data");
  return data == std::string::npos ? std::string() : bytes.substr(data + 8);
}

// --frames N ends the sound where the Nth picture ends, to the sample: the pictures are
// those whose presentation ends after --start (ffprobe's packet list), and the sound from
// --start to the Nth one's end is ffmpeg's decode of it. The time-stamp log shows the same
// end on both pins. When the pictures end before N, the sound is not cut.
TEST_F(HostCliTest, PictureLimitEndsTheSoundWithTheLastPicture) {
  const std::string bframes = tarvilo::testing::MakeWithFfmpeg(
      std::string(TARVILO_HOST_FIXTURE_DIR) + "/bframes-aac.mov",
      "-f lavfi -i testsrc=size=96x64:rate=30000/1001:duration=3 "
      "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=3 -c:v libx264 -bf 3 -g 12 "
      "-pix_fmt yuv420p -c:a aac -b:a 96k -aac_pns 0 -ac 1");
  ASSERT_FALSE(bframes.empty());
  const struct {
    std::string movie;
    double start;
    int frames;
  } cases[] = {
      {Sample(), 0, 3},    {Sample(), 1.03, 5}, {Sample(), 3.9, 1}, {bframes, 0, 7},
      {bframes, 1.37, 20}, {bframes, 2.9, 40},  // fewer pictures are left than asked for
  };
  for (const auto& c : cases) {
    char start[32];
    std::snprintf(start, sizeof start, "%.2f", c.start);
    SCOPED_TRACE(c.movie + " --start " + start + " --frames " + std::to_string(c.frames));
    const std::vector<double> ends = PictureEnds(c.movie);
    std::vector<double> shown;  // the ends of the pictures that play, in stream time
    for (double end : ends) {
      if (end > c.start * 1e7) {
        shown.push_back(end - c.start * 1e7);
      }
    }
    ASSERT_FALSE(shown.empty());
    const bool cut = shown.size() >= static_cast<size_t>(c.frames);
    const std::string wav = folder + "/sound.wav";
    const std::string log = folder + "/times.tsv";
    const std::string play = "play -y '" + c.movie + "' --start " + start + " --video-out '" +
                             folder + "/p.y4m' --audio-out '" + wav + "' --timestamps '" + log +
                             "'";
    const HostRun run = Tarvilo(play + " --frames " + std::to_string(c.frames));
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t pictures = cut ? static_cast<size_t>(c.frames) : shown.size();
    EXPECT_EQ(FrameTimes(folder + "/p.y4m").size(), pictures);
    const std::string written = WavData(ReadAll(wav));

    int status = 0;
    auto rate = RunCapture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of "
        "csv=p=0 '" +
            c.movie + "'",
        &status);
    int sampleRate = 0;
    int channels = 0;
    std::sscanf(std::string(rate.begin(), rate.end()).c_str(), "%d,%d", &sampleRate, &channels);
    ASSERT_GT(sampleRate * channels, 0);
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    if (!cut) {
      // As much sound as the same play without a limit.
      ASSERT_EQ(Tarvilo(play).status, 0);
      EXPECT_EQ(written, WavData(ReadAll(wav)));
      continue;
    }
    const double end = shown[static_cast<size_t>(c.frames) - 1];
    EXPECT_EQ(written.size(),
              static_cast<size_t>(std::llround(end * sampleRate / 1e7)) * frameBytes);
    auto decoded = RunCapture(
        "ffmpeg -nostdin -v error -ignore_editlist 1 -i '" + c.movie + "' -map 0:a:0 -f s16le -",
        &status);
    const size_t first = static_cast<size_t>(std::llround(c.start * sampleRate)) * frameBytes;
    ASSERT_LE(first + written.size(), decoded.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
      const int x = static_cast<int16_t>(static_cast<uint8_t>(written[i]) |
                                         (static_cast<uint8_t>(written[i + 1]) << 8));
      const int y = static_cast<int16_t>(decoded[first + i] | (decoded[first + i + 1] << 8));
      worst = std::max(worst, std::abs(x - y));
    }
    EXPECT_LE(worst, 1);

    // The log: N pictures, and sound blocks that end where the last picture does.
    long long videoStop = 0;
    long long audioStop = 0;
    long long audioBytes = 0;
    int videoLines = 0;
    std::istringstream lines(ReadAll(log));
    for (std::string line; std::getline(lines, line);) {
      char pin[16] = {};
      long long from = 0;
      long long to = 0;
      int sync = 0;
      long long length = 0;
      if (std::sscanf(line.c_str(), "%15s %lld %lld %d %lld", pin, &from, &to, &sync, &length) ==
          5) {
        if (std::string(pin) == "Video") {
          ++videoLines;
          videoStop = std::max(videoStop, to);
        } else {
          audioStop = std::max(audioStop, to);
          audioBytes += length;
        }
      }
    }
    EXPECT_EQ(videoLines, c.frames);
    EXPECT_NEAR(static_cast<double>(videoStop), end, 1.0);
    EXPECT_EQ(audioStop, videoStop);
    EXPECT_EQ(audioBytes, static_cast<long long>(written.size()));
  }
}

// --bottom-up in every RGB layout: the pin offers top-down rows only, the renderer proposes
// the same type with the height's sign turned, and the pictures arrive with their rows in
// the other order than a top-down play of the same layout.
TEST_F(HostCliTest, BottomUpPlaysEveryRgbLayout) {
  int status = 0;
  auto size = RunCapture(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
      "-of csv=p=0 '" +
          Sample() + "'",
      &status);
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(std::string(size.begin(), size.end()).c_str(), "%d,%d", &width, &height),
            2);
  const struct {
    const char* format;
    int bytesPerPixel;
  } layouts[] = {{"RGB24", 3}, {"RGB32", 4}, {"RGB565", 2}, {"RGB555", 2}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.format);
    const std::string play = "play -y '" + Sample() + "' --frames 2 --video-format " +
                             layout.format + " --video-out '" + folder + "/";
    const HostRun bottomUp = Tarvilo(play + "bottom-up.raw' --bottom-up");
    ASSERT_EQ(bottomUp.status, 0) << bottomUp.output;
    const HostRun topDown = Tarvilo(play + "top-down.raw'");
    ASSERT_EQ(topDown.status, 0) << topDown.output;
    const std::string turned = ReadAll(folder + "/bottom-up.raw");
    const std::string straight = ReadAll(folder + "/top-down.raw");
    const size_t rowBytes = static_cast<size_t>(width) * layout.bytesPerPixel;
    const size_t pictureBytes = rowBytes * static_cast<size_t>(height);
    ASSERT_EQ(turned.size(), 2 * pictureBytes);
    ASSERT_EQ(straight.size(), turned.size());
    ASSERT_NE(turned, straight);
    for (size_t picture = 0; picture < 2; ++picture) {
      for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
        const size_t mirrored = static_cast<size_t>(height) - 1 - row;
        ASSERT_EQ(turned.compare(picture * pictureBytes + row * rowBytes, rowBytes, straight,
                                 picture * pictureBytes + mirrored * rowBytes, rowBytes),
                  0)
            << "picture " << picture << " row " << row;
      }
    }
  }
}

// Runs `command` as the user nobody when this test runs as root (whom no file mode stops).
std::string AsPlainUser(const std::string& command) {
  return ::getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " + command
                         : command;
}

// A registry that cannot be used at the first registration names its file and the reason.
TEST_F(HostCliTest, RegistryFaultsAtFirstRegistrationAreNamed) {
  const std::string damaged = folder + "/damaged.sqlite";
  std::ofstream(damaged) << std::string(8192, 'x');
  const std::string registered = folder + "/registered.sqlite";
  const std::string host = std::string("'") + TARVILO_HOST_PATH + "' ";
  // A registry of the right kind, then without the filter in it, owned by this user.
  ASSERT_EQ(std::system(("TARVILO_REGISTRY='" + registered + "' " + host +
                         "register >/dev/null && " + "TARVILO_REGISTRY='" + registered + "' " +
                         host + "register --unregister >/dev/null")
                            .c_str()),
            0);
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  const struct {
    const char* what;
    std::string registry;
    std::filesystem::perms mode;
    bool plainUser;
    const char* reason;
  } cases[] = {
      {"damaged", damaged, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
       false, "is damaged"},
      {"a folder", folder, std::filesystem::perms::unknown, false, "is a folder"},
      {"under a file", damaged + "/r.sqlite", std::filesystem::perms::unknown, false,
       "is not a folder"},
      {"unreadable", registered, std::filesystem::perms::owner_write, true, "cannot be read"},
      {"read-only", registered,
       std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
           std::filesystem::perms::others_read,
       true, "cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode != std::filesystem::perms::unknown) {
      std::filesystem::permissions(c.registry, c.mode);
    }
    const std::string info = host + "info '" + Sample() + "'";
    const std::string command = "TARVILO_REGISTRY='" + c.registry + "' " +
                                (c.plainUser ? AsPlainUser(info) : info) + " 2>&1";
    int status = 0;
    const auto bytes = RunCapture(command, &status);
    const std::string output(bytes.begin(), bytes.end());
    EXPECT_NE(status, 0);
    EXPECT_EQ(Lines(output), 1) << output;
    EXPECT_NE(output.find(c.registry), std::string::npos) << output;
    EXPECT_NE(output.find(c.reason), std::string::npos) << output;
  }
  std::filesystem::permissions(registered, std::filesystem::perms::owner_all);
}

// Where QuickTime.qts should be and is not, instead of "or the file is not a movie".
TEST_F(HostCliTest, MissingQuickTimeIsNamed) {
  ASSERT_EQ(::setenv("TARVILO_REGISTRY", (folder + "/registry.sqlite").c_str(), 1), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string empty = tarvilo::testing::MakeDirectory(folder + "/no-quicktime");
  ASSERT_EQ(RegSetValueExA(key, "InstallDir", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(empty.c_str()), empty.size() + 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
  for (const char* command : {"play", "info"}) {
    SCOPED_TRACE(command);
    const HostRun run = Tarvilo(std::string(command) + " '" + Sample() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find(empty + "/QuickTime.qts is missing"), std::string::npos)
        << run.output;
  }
}

std::string RegisteredServer(const std::string& exported) {
  const std::string key = "@=\"";
  const size_t at = exported.find("InprocServer32]\n" + key);
  if (at == std::string::npos) {
    return {};
  }
  const size_t start = at + std::string("InprocServer32]\n").size() + key.size();
  return exported.substr(start, exported.find('"', start) - start);
}

// A registration of another module, or of one that is gone, is replaced by this build's with
// one line that says so; --module chooses the module instead.
TEST_F(HostCliTest, StaleRegistrationsGiveWayToThisBuildsModule) {
  const std::string other = folder + "/Other.ax";
  std::filesystem::copy_file(TARVILO_MODULE_PATH, other);
  const std::string clsidKey = "export 'HKEY_CLASSES_ROOT\\CLSID'";
  ASSERT_EQ(Tarvilo("register '" + other + "'").status, 0);

  HostRun run = Tarvilo("info '" + Sample() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("the registry named another Tarvilo.ax (" + other + ")"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(RegisteredServer(Tarvilo("registry " + clsidKey).output), TARVILO_MODULE_PATH);
  // Registered now: nothing more is said.
  run = Tarvilo("info '" + Sample() + "' --json");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("tarvilo:"), std::string::npos) << run.output;

  // --module, before or after the command's name, registers and uses the module named.
  run = Tarvilo("--module '" + other + "' play '" + Sample() + "' --frames 1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(RegisteredServer(Tarvilo("registry " + clsidKey).output), other);
  std::filesystem::remove(other);
  run = Tarvilo("play '" + Sample() + "' --frames 1");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("the registered Tarvilo.ax (" + other + ") is gone"), std::string::npos)
      << run.output;
  run = Tarvilo("info '" + Sample() + "' --module '" + other + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot load " + other), std::string::npos) << run.output;
}

// A file name that is not UTF-8 is refused in one line: converted with a replacement
// character it would name the decoy beside it.
TEST_F(HostCliTest, NamesThatAreNotUtf8AreRefused) {
  const std::string latin1 = folder + "/lat\xE9.mov";
  std::filesystem::copy_file(Sample(), latin1);
  std::filesystem::copy_file(Sample(), folder + "/lat\xEF\xBF\xBD.mov");
  for (const std::string& command : {"info '" + latin1 + "'", "play '" + latin1 + "'",
                                     "thumbs '" + latin1 + "' '" + folder + "/sheet.png'"}) {
    SCOPED_TRACE(command);
    const HostRun run = Tarvilo(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find("not UTF-8"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/sheet.png"));
}

// configure --set and --show work without a terminal, through the property page itself:
// what --set stores, --show reads back and the video pin obeys.
TEST_F(HostCliTest, ConfigureSetAndShowFromAScript) {
  const std::string allOn = "YV12 on\nYUY2 on\nRGB32 on\nRGB24 on\nRGB565 on\nRGB555 on\n";
  HostRun run = Tarvilo("configure --show < /dev/null");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, allOn);
  ASSERT_EQ(Tarvilo("configure --set yuy2,RGB32 < /dev/null").status, 0);
  run = Tarvilo("configure --show < /dev/null");
  EXPECT_EQ(run.output, "YV12 off\nYUY2 on\nRGB32 on\nRGB24 off\nRGB565 off\nRGB555 off\n");
  // The pin takes what was switched on, and refuses the rest.
  EXPECT_EQ(Tarvilo("play '" + Sample() + "' --frames 1 --video-format RGB32").status, 0);
  run = Tarvilo("play '" + Sample() + "' --frames 1 --video-format RGB24");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("switched off (see tarvilo configure)"), std::string::npos)
      << run.output;

  for (const char* refused : {"--set NV12", "--set ''", "--set YUY2 --show"}) {
    SCOPED_TRACE(refused);
    run = Tarvilo(std::string("configure ") + refused + " < /dev/null");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(Lines(run.output), 1) << run.output;
  }
  ASSERT_EQ(Tarvilo("configure --set YV12,YUY2,RGB32,RGB24,RGB565,RGB555").status, 0);
  EXPECT_EQ(Tarvilo("configure --show").output, allOn);
}

// info --json beside ffprobe's reading of the same files: exact frame rates and aspect
// ratios, sizes, sound figures, codec, language and tags; each track's pin; and the colour
// spaces switched off on the property page marked in the pin's types.
TEST_F(HostCliTest, InfoStandsBesideFfprobe) {
  const std::string ntsc = tarvilo::testing::MakeWithFfmpeg(
      folder + "/ntsc.mov",
      "-f lavfi -i testsrc=size=176x144:rate=30000/1001 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 1 -c:v mpeg4 -c:a aac -metadata 'title=A title' "
      "-metadata:s:a:0 language=fra");
  const std::string dv =
      tarvilo::testing::MakeWithFfmpeg(folder + "/dv.mov",
                                       "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.5 "
                                       "-target ntsc-dv -an");
  ASSERT_FALSE(ntsc.empty());
  ASSERT_FALSE(dv.empty());
  ASSERT_EQ(Tarvilo("configure --set YUY2,RGB32").status, 0);
  for (const std::string& file : {ntsc, dv}) {
    SCOPED_TRACE(file);
    const HostRun run = Tarvilo("info --json '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json info = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << run.output;
    int status = 0;
    const auto text =
        RunCapture("ffprobe -v error -show_format -show_streams -of json '" + file + "'", &status);
    const nlohmann::json probe =
        nlohmann::json::parse(std::string(text.begin(), text.end()), nullptr, false);
    ASSERT_FALSE(probe.is_discarded());
    EXPECT_EQ(info["format"].value("size", 0), std::stoll(probe["format"].value("size", "0")));
    EXPECT_EQ(info["format"].value("tags", nlohmann::json::object()).value("title", ""),
              probe["format"].value("tags", nlohmann::json::object()).value("title", ""));
    ASSERT_EQ(info["tracks"].size(), probe["streams"].size());
    for (size_t i = 0; i < info["tracks"].size(); ++i) {
      SCOPED_TRACE(i);
      const nlohmann::json& track = info["tracks"][i];
      const nlohmann::json& stream = probe["streams"][i];
      EXPECT_EQ(track.value("codec_name", ""), stream.value("codec_name", ""));
      EXPECT_EQ(track.value("pin", ""), std::to_string(i + 1));
      if (stream.value("codec_type", "") == "video") {
        EXPECT_EQ(track.value("avg_frame_rate", ""), "30000/1001");
        EXPECT_EQ(track.value("avg_frame_rate", ""), stream.value("avg_frame_rate", ""));
        EXPECT_EQ(track.value("width", 0), stream.value("width", -1));
        EXPECT_EQ(track.value("height", 0), stream.value("height", -1));
        EXPECT_EQ(track.value("sample_aspect_ratio", ""), stream.value("sample_aspect_ratio", ""));
        EXPECT_EQ(track.value("display_aspect_ratio", ""),
                  stream.value("display_aspect_ratio", ""));
      } else {
        EXPECT_EQ(track.value("sample_rate", 0), std::stoi(stream.value("sample_rate", "0")));
        EXPECT_EQ(track.value("channels", 0), stream.value("channels", -1));
        EXPECT_EQ(track.value("language", ""), "fra");
      }
    }
    // Only the colour spaces switched on are taken by the pin.
    std::vector<std::string> enabled;
    for (const auto& type : info["pins"][0]["media_types"]) {
      if (type.value("enabled", false)) {
        enabled.push_back(type.value("subtype", ""));
      }
    }
    EXPECT_EQ(enabled, (std::vector<std::string>{"YUY2", "RGB32"}));
  }
  const HostRun text = Tarvilo("info '" + ntsc + "'");
  EXPECT_NE(text.output.find("30000/1001 fps"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("RGB24  176x144  24 bits  29.970 fps  (switched off"),
            std::string::npos)
      << text.output;
}

// The habits of the command line: help with defaults and the environment, the nearest name
// for a typo, and -v for how much is said.
TEST_F(HostCliTest, HelpTyposAndVerbosity) {
  const HostRun help = Tarvilo("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* shown : {"TARVILO_REGISTRY", "XDG_DATA_HOME",
                            "LEVEL:{quiet,error,info,debug}=info", "--module PATH="}) {
    EXPECT_NE(help.output.find(shown), std::string::npos) << shown << "\n" << help.output;
  }
  EXPECT_NE(Tarvilo("play --help").output.find("TARVILO_REGISTRY"), std::string::npos);
  EXPECT_NE(Tarvilo("thumbs --help").output.find("--count INT=12"), std::string::npos);

  const struct {
    std::string arguments;
    const char* message;
  } typos[] = {
      {"play '" + Sample() + "' --strat 1", "unknown option --strat (did you mean --start?)"},
      {"info '" + Sample() + "' --jsn", "unknown option --jsn (did you mean --json?)"},
      {"plya '" + Sample() + "'", "unknown command 'plya' (did you mean play?)"},
      {"play '" + Sample() + "' --verbosty quiet", "(did you mean --verbosity?)"},
      {"play '" + Sample() + "' --zzzzzzzz", "unknown option --zzzzzzzz (see"},
  };
  for (const auto& typo : typos) {
    SCOPED_TRACE(typo.arguments);
    const HostRun run = Tarvilo(typo.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(Lines(run.output), 1) << run.output;
    EXPECT_NE(run.output.find(typo.message), std::string::npos) << run.output;
  }

  const std::string notMovie = folder + "/not-a-movie.mov";
  std::ofstream(notMovie) << std::string(64, 'x');
  HostRun run = Tarvilo("-v quiet play '" + notMovie + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  run = Tarvilo("play '" + Sample() + "' --frames 2 -v error");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  run = Tarvilo("play '" + Sample() + "' --frames 2");
  EXPECT_NE(run.output.find("2 pictures"), std::string::npos) << run.output;
  // The movie parser's own reason comes with debug, before the command's line.
  run = Tarvilo("play '" + notMovie + "' --verbosity debug");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("QuickTime: '"), std::string::npos) << run.output;
  EXPECT_EQ(Lines(Tarvilo("play '" + notMovie + "'").output), 1);
}

}  // namespace
