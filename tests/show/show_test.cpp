// tarvilo show on a virtual X display (Xvfb, started here on a free display number), driven
// by xdotool as a user would: the window's size, what it shows after a seek against the
// picture `tarvilo play` writes for that time, pausing, clicking and quitting. Every wait is
// for a condition, with a generous timeout, so that a loaded machine only makes it slower.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ffmpeg_tool.h"

namespace {

using namespace std::chrono_literals;
using tarvilo::testing::RunCapture;

constexpr auto kPatience = 60s;

// Waits until `ready` holds, checking every 50 ms; false on timeout.
bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds timeout = kPatience) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string Output(const std::string& command, int* status = nullptr) {
  int code = 0;
  auto bytes = RunCapture(command, &code);
  if (status != nullptr)
    *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return std::string(bytes.begin(), bytes.end());
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A line of the presentation log.
struct Presentation {
  int64_t start = 0, presented = 0, position = 0;
  bool dropped = false;
};

std::vector<Presentation> ReadLog(const std::string& path) {
  std::vector<Presentation> rows;
  std::string text = ReadAll(path);
  text.erase(text.find_last_of('\n') + 1);  // a line still being written
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  for (; std::getline(lines, line);) {
    Presentation row;
    int dropped = 0;
    long long start = 0, presented = 0, position = 0;
    if (std::sscanf(line.c_str(), "%lld\t%lld\t%d\t%lld", &start, &presented, &dropped,
                    &position) == 4) {
      row.start = start;
      row.presented = presented;
      row.position = position;
      row.dropped = dropped != 0;
      rows.push_back(row);
    }
  }
  return rows;
}

// The last picture shown (not dropped); position -1 when none.
Presentation LastShown(const std::vector<Presentation>& rows) {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!row->dropped)
      return *row;
  }
  return {0, 0, -1, false};
}

// An RGB picture, 8 bits a channel.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

uint32_t BigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// An X window dump (xwd) of a 24-bit TrueColor display, 32 bits a pixel.
bool ReadXwd(const std::string& bytes, Picture* picture, std::string* why) {
  if (bytes.size() < 100) {
    *why = "short xwd file";
    return false;
  }
  const uint32_t headerSize = BigEndian(bytes, 0);
  const uint32_t width = BigEndian(bytes, 16), height = BigEndian(bytes, 20);
  const uint32_t byteOrder = BigEndian(bytes, 28), bitsPerPixel = BigEndian(bytes, 44);
  const uint32_t bytesPerLine = BigEndian(bytes, 48);
  const uint32_t masks[3] = {BigEndian(bytes, 56), BigEndian(bytes, 60), BigEndian(bytes, 64)};
  const uint32_t colours = BigEndian(bytes, 76);
  const size_t data = size_t{headerSize} + size_t{colours} * 12;
  if (bitsPerPixel != 32 || width == 0 || width > 8192 || height == 0 || height > 8192 ||
      bytesPerLine < width * 4 || bytes.size() < data + size_t{bytesPerLine} * height) {
    *why = "an xwd layout this test does not read";
    return false;
  }
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  picture->rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = data + size_t{y} * bytesPerLine + size_t{x} * 4;
      uint32_t pixel = 0;
      for (size_t i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<uint8_t>(bytes[at + i]);
        pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (3 - i));
      }
      for (int c = 0; c < 3; ++c) {
        const uint32_t mask = masks[c];
        picture->rgb[(size_t{y} * width + x) * 3 + c] =
            static_cast<uint8_t>((pixel & mask) >> __builtin_ctz(mask));
      }
    }
  }
  return true;
}

// PSNR of two pictures of one size, in dB; 0 when the sizes differ.
double Psnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size())
    return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ShowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Output("command -v Xvfb").empty())
      return;
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    xvfb = ::fork();
    if (xvfb == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the number it chose once it listens.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty())
      display = ":" + number;
    fixtures = tarvilo::testing::MakeDirectory(TARVILO_SHOW_FIXTURE_DIR);
  }
  static void TearDownTestSuite() {
    if (xvfb > 0) {
      ::kill(xvfb, SIGTERM);
      ::waitpid(xvfb, nullptr, 0);
      xvfb = -1;
    }
  }

  void SetUp() override {
    if (display.empty())
      GTEST_SKIP() << "Xvfb is not installed or did not start: the window is not tested";
    folder = tarvilo::testing::MakeDirectory(
        std::string(TARVILO_SHOW_FIXTURE_DIR) + "/" + std::to_string(::getpid()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    log = folder + "/presented.tsv";
  }
  void TearDown() override {
    if (show > 0) {
      ::kill(show, SIGKILL);
      ::waitpid(show, nullptr, 0);
    }
    if (!folder.empty())
      std::filesystem::remove_all(folder);
  }

  std::string Environment() const {
    // In the sanitizer build, the leak checker leaves the display libraries' own leaks
    // alone; it needs whole stacks to find their frames.
    return "DISPLAY=" + display + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy TARVILO_REGISTRY='" +
           folder + "/registry.sqlite' ASAN_OPTIONS=\"$ASAN_OPTIONS:fast_unwind_on_malloc=0\" " +
           "LSAN_OPTIONS=\"$LSAN_OPTIONS:suppressions=" + TARVILO_SHOW_SUPPRESSIONS + "\" ";
  }

  // 30 s of numbered test pictures at 25 a second, a key picture every second, with sound.
  static std::string Movie(const std::string& name = "pictures.mov",
                           const std::string& size = "320x240", const std::string& filter = "") {
    return tarvilo::testing::MakeWithFfmpeg(
        fixtures + "/" + name, "-f lavfi -i testsrc=size=" + size +
                                   ":rate=25:duration=30 -f lavfi -i sine=duration=30 " +
                                   (filter.empty() ? "" : "-vf " + filter + " ") +
                                   "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                                   "-c:a aac -shortest");
  }

  // Starts tarvilo show in the background; its output goes to folder/show.out.
  void Start(const std::string& arguments) {
    const std::string command = Environment() + "exec '" + std::string(TARVILO_HOST_PATH) +
                                "' show " + arguments + " --log-presentation '" + log + "' >'" +
                                folder + "/show.out' 2>&1";
    show = ::fork();
    if (show == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  // The show's window, once it is visible; empty when none came.
  std::string Window() {
    std::string id;
    WaitFor([&] {
      id = Output(Environment() + "xdotool search --onlyvisible --pid " + std::to_string(show) +
                  " 2>/dev/null");
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    });
    return id;
  }

  void Xdotool(const std::string& arguments) {
    Output(Environment() + "xdotool " + arguments + " 2>&1");
  }
  void Key(const std::string& window, const std::string& key) {
    Xdotool("key --window " + window + " " + key);
  }

  // Waits for the show to end; its exit status, or -1 when it did not end in time.
  int Finish() {
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(show, &status, WNOHANG) == show; });
    if (!ended)
      return -1;
    show = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits until the log has a shown picture that satisfies `wanted`.
  bool WaitForShown(const std::function<bool(const Presentation&)>& wanted) {
    return WaitFor([&] {
      for (const Presentation& row : ReadLog(log)) {
        if (!row.dropped && wanted(row))
          return true;
      }
      return false;
    });
  }

  // Waits until nothing new has been presented for a second.
  std::vector<Presentation> WaitForStill() {
    std::vector<Presentation> rows = ReadLog(log);
    size_t seen = rows.size();
    auto since = std::chrono::steady_clock::now();
    WaitFor([&] {
      rows = ReadLog(log);
      if (rows.size() != seen) {
        seen = rows.size();
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since > 1s;
    });
    return rows;
  }

  // What `tarvilo play` makes of the picture at `position`, as RGB.
  Picture PlayedPicture(const std::string& movie, int64_t position) {
    const std::string raw = folder + "/played-" + std::to_string(position) + ".rgb";
    int status = 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%07lld",
                  static_cast<long long>(position / 10000000),
                  static_cast<long long>(position % 10000000));
    Output(Environment() + "'" + TARVILO_HOST_PATH + "' play '" + movie + "' --start " + seconds +
               " --frames 1 --video-format raw,RGB24 --video-out '" + raw + "' -y 2>&1",
           &status);
    EXPECT_EQ(status, 0);
    Picture picture;
    const std::string bytes = ReadAll(raw);
    picture.width = 320;
    picture.height = 240;
    if (bytes.size() != 320u * 240 * 3) {
      ADD_FAILURE() << "play wrote " << bytes.size() << " bytes";
      return picture;
    }
    // Rows top-down, each pixel B, G, R.
    picture.rgb.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 3) {
      picture.rgb[i] = static_cast<uint8_t>(bytes[i + 2]);
      picture.rgb[i + 1] = static_cast<uint8_t>(bytes[i + 1]);
      picture.rgb[i + 2] = static_cast<uint8_t>(bytes[i]);
    }
    return picture;
  }

  Picture Screenshot(const std::string& window) {
    const std::string dump = folder + "/window.xwd";
    Output(Environment() + "xwd -silent -id " + window + " -out '" + dump + "' 2>&1");
    Picture picture;
    std::string why;
    EXPECT_TRUE(ReadXwd(ReadAll(dump), &picture, &why)) << why;
    return picture;
  }

  std::string Geometry(const std::string& window) {
    const std::string info = Output(Environment() + "xwininfo -id " + window);
    auto value = [&](const std::string& key) {
      const size_t at = info.find(key);
      return at == std::string::npos ? std::string("?")
                                     : std::to_string(std::atoi(info.c_str() + at + key.size()));
    };
    return value("Width: ") + "x" + value("Height: ");
  }

  static inline pid_t xvfb = -1;
  static inline std::string display;
  static inline std::string fixtures;
  pid_t show = -1;
  std::string folder;
  std::string log;
};

// The window opens at the display size, the pixel aspect ratio applied; q ends the show at
// once with exit 0, and the log has what was shown. The virtual display has no window
// manager to grant --fullscreen, so there the window keeps its size and the show still plays.
TEST_F(ShowTest, WindowAtTheDisplaySizeAndQuitEndsCleanly) {
  struct Case {
    std::string name, size, filter, options, geometry;
  };
  for (const Case& c :
       {Case{"square.mov", "320x240", "", "", "320x240"},
        Case{"wide-pixels.mov", "160x240", "setsar=2/1", "--video-track 1", "320x240"},
        Case{"square.mov", "320x240", "", "--fullscreen", "320x240"}}) {
    SCOPED_TRACE(c.name + " " + c.options);
    const std::string movie = Movie(c.name, c.size, c.filter);
    ASSERT_FALSE(movie.empty());
    Start("'" + movie + "' --no-sound " + c.options);
    const std::string window = Window();
    ASSERT_FALSE(window.empty()) << ReadAll(folder + "/show.out");
    EXPECT_EQ(Geometry(window), c.geometry);
    ASSERT_TRUE(WaitForShown([](const Presentation&) { return true; }));
    Key(window, "q");
    EXPECT_EQ(Finish(), 0) << ReadAll(folder + "/show.out");
  }
}

// After a seek (--start, then the right arrow's 10 s), pausing holds the picture of that
// time on the screen: it matches the one play writes for the same time, and the clock
// stands still while paused: once running again, the pictures come on time, none dropped
// for the pause. A seek while paused shows its picture at once.
TEST_F(ShowTest, SeekThenPauseShowsThePictureOfThatTime) {
  const std::string movie = Movie();
  ASSERT_FALSE(movie.empty());
  Start("'" + movie + "' --start 2");
  const std::string window = Window();
  ASSERT_FALSE(window.empty()) << ReadAll(folder + "/show.out");
  ASSERT_TRUE(WaitForShown([](const Presentation& row) { return row.position >= 20000000; }));
  Key(window, "Right");
  ASSERT_TRUE(WaitForShown([](const Presentation& row) { return row.position >= 120000000; }))
      << ReadAll(folder + "/show.out");
  Key(window, "space");
  std::vector<Presentation> paused = WaitForStill();
  const Presentation held = LastShown(paused);
  ASSERT_GE(held.position, 120000000);
  EXPECT_LT(held.position, 250000000);
  EXPECT_NE(Output(Environment() + "xdotool getwindowname " + window).find("(paused)"),
            std::string::npos);

  const Picture screen = Screenshot(window);
  const double same = Psnr(screen, PlayedPicture(movie, held.position));
  const double nextPicture = Psnr(screen, PlayedPicture(movie, held.position + 400000));
  // The window's colours come from the renderer's own conversion: close, not exact; and
  // closer than to the next picture, which differs from it only a little.
  EXPECT_GT(same, 35) << "the next picture: " << nextPicture;
  EXPECT_GT(same, nextPicture + 3);

  // Paused for a while, then on: the next pictures are on time.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ReadLog(log).size(), paused.size());
  Key(window, "space");
  ASSERT_TRUE(WaitFor([&] { return ReadLog(log).size() >= paused.size() + 10; }));
  const std::vector<Presentation> resumed = ReadLog(log);
  const Presentation& next = resumed[paused.size()];
  EXPECT_EQ(next.position, held.position + 400000);
  // Stream time stood still: the next picture was due right after the resume, not 1.5 s
  // before it.
  EXPECT_LT(next.presented - next.start, 5000000);

  // A seek while paused shows the picture of the new place at once: the title follows it.
  Key(window, "space");
  ASSERT_TRUE(WaitFor([&] {
    return Output(Environment() + "xdotool getwindowname " + window).find("(paused)") !=
           std::string::npos;
  }));
  Key(window, "Left");
  EXPECT_TRUE(WaitFor([&] {
    const std::string title = Output(Environment() + "xdotool getwindowname " + window);
    return title.find(" - 0:0") != std::string::npos && title.find("(paused)") != std::string::npos;
  })) << Output(Environment() + "xdotool getwindowname " + window);
  Key(window, "q");
  EXPECT_EQ(Finish(), 0);
}

// A click at three quarters of the width seeks to three quarters of the movie.
TEST_F(ShowTest, AClickSeeksToThatFraction) {
  const std::string movie = Movie();
  ASSERT_FALSE(movie.empty());
  Start("'" + movie + "'");
  const std::string window = Window();
  ASSERT_FALSE(window.empty()) << ReadAll(folder + "/show.out");
  ASSERT_TRUE(WaitForShown([](const Presentation&) { return true; }));
  Xdotool("mousemove --window " + window + " 240 120 click 1");
  // 22.5 s, give or take the key picture before it and the time since.
  ASSERT_TRUE(WaitForShown([](const Presentation& row) {
    return row.position >= 210000000 && row.position < 260000000;
  })) << ReadAll(folder + "/show.out");
  Key(window, "Escape");
  EXPECT_EQ(Finish(), 0);
}

// Without a display: one line that says so, exit 1.
TEST(ShowWithoutDisplay, SaysSoInOneLine) {
  int status = 0;
  const std::string out = Output(
      "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 TARVILO_REGISTRY=/nonexistent/r '" +
          std::string(TARVILO_HOST_PATH) + "' show '" + TARVILO_SOURCE_DIR +
          "/samples/tarvilo-sample.mov' 2>&1",
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
