// tarvilo thumbs FILE SHEET.png [--count N]: a contact sheet of N pictures at even times
// through the movie, each taken by a seek of the graph and labelled with its time.
#include <strings.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "command_play.h"
#include "commands.h"
#include "output_file.h"
#include "play_session.h"
#include "video_output.h"

namespace tarvilo {

namespace {

// Sample and seek times count 100-nanosecond units, so 25,000,000 units are 2.5 seconds.
constexpr double kUnitsPerSecond = 10000000.0;
constexpr int kThumbWidth = 240;  // pixels, before the border
constexpr int kBorder = 4;
constexpr int kLabelHeight = 22;
constexpr int kMaxCount = 100;

// Keeps the first picture that arrives after Arm, as top-down 8-bit RGB.
class GrabSink final : public graph::SampleSink {
 public:
  // Returns S_OK on every path, so a sample that is unwanted or cannot be read does not stop the
  // graph. A failed conversion leaves the sink armed and the next sample gets its chance. The lock
  // covers the whole method because RunThumbs waits for and reads the same fields.
  HRESULT OnSample(const AM_MEDIA_TYPE& type, IMediaSample* sample) override {
    std::lock_guard lock(mutex);
    if (!armed) {
      return S_OK;
    }
    PictureFormat format;
    VIDEOINFOHEADER info;
    BYTE* data = nullptr;
    if (type.pbFormat == nullptr || type.cbFormat < sizeof(info) ||
        FAILED(sample->GetPointer(&data)) || data == nullptr) {
      return S_OK;
    }
    std::memcpy(&info, type.pbFormat, sizeof(info));
    format.layout = PictureLayout::kRgb24;
    format.width = info.bmiHeader.biWidth;
    // The sign of biHeight gives the row order and its magnitude the height: -480 means 480 rows
    // from the top down, 480 the same rows from the bottom up.
    format.height = std::abs(info.bmiHeader.biHeight);
    format.bottomUp = info.bmiHeader.biHeight > 0;
    size_t bytes = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    // A biSizeImage smaller than the sample cuts off trailing bytes. Zero is allowed for
    // uncompressed RGB, and then the sample's own length stands.
    if (info.bmiHeader.biSizeImage > 0 && info.bmiHeader.biSizeImage <= bytes) {
      bytes = info.bmiHeader.biSizeImage;
    }
    if (RgbPictureToRgb8(format, data, bytes, &rgb)) {
      width = format.width;
      height = format.height;
      REFERENCE_TIME stop = 0;
      sample->GetTime(&start, &stop);
      // Disarming comes last, once picture, size and time are all stored, because this flag tells
      // Wait that they are complete.
      armed = false;
      changed.notify_all();
    }
    return S_OK;
  }
  void OnEndOfStream() override {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }

  // Has to run before each start of the graph. It also clears the end of stream left by the
  // previous shot, which would otherwise end the next Wait at once.
  void Arm() {
    std::lock_guard lock(mutex);
    armed = true;
    ended = false;
    rgb.clear();
  }
  // False when the stream ended or the time ran out without a picture.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !armed || ended; });
    // Tests the picture and not the end of stream, so a picture followed directly by the end still
    // counts.
    return !armed;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool ended = false;
  std::vector<uint8_t> rgb;
  int32_t width = 0;
  int32_t height = 0;
  REFERENCE_TIME start = 0;
};

// Digits, colon and point in a 5 x 7 font, one byte a row, the top bit left.
const uint8_t* Glyph(char c) {
  static const uint8_t digits[10][7] = {
      {0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70}, {0x20, 0x60, 0x20, 0x20, 0x20, 0x20, 0x70},
      {0x70, 0x88, 0x08, 0x10, 0x20, 0x40, 0xF8}, {0xF8, 0x10, 0x20, 0x10, 0x08, 0x88, 0x70},
      {0x10, 0x30, 0x50, 0x90, 0xF8, 0x10, 0x10}, {0xF8, 0x80, 0xF0, 0x08, 0x08, 0x88, 0x70},
      {0x30, 0x40, 0x80, 0xF0, 0x88, 0x88, 0x70}, {0xF8, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40},
      {0x70, 0x88, 0x88, 0x70, 0x88, 0x88, 0x70}, {0x70, 0x88, 0x88, 0x78, 0x08, 0x10, 0x60},
  };
  static const uint8_t colon[7] = {0x00, 0x60, 0x60, 0x00, 0x60, 0x60, 0x00};
  static const uint8_t point[7] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x60};
  static const uint8_t blank[7] = {};
  if (c >= '0' && c <= '9') {
    return digits[c - '0'];
  }
  // Any other character is blank: it takes up its place in the text but sets no pixels.
  return c == ':' ? colon : (c == '.' ? point : blank);
}

// An RGB canvas without row padding: pixel (x, y) starts at byte (y * width + x) * 3. The rgb
// vector must have its full size before anything is drawn.
struct Sheet {
  int width;
  int height;
  std::vector<uint8_t> rgb;

  // Clips the rectangle to the sheet, so Text may run over an edge. Place does not clip, and its
  // caller must keep the target inside.
  void Fill(int x0, int y0, int w, int h, uint8_t value) {
    for (int y = std::max(y0, 0); y < std::min(y0 + h, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = p[1] = p[2] = value;
      }
    }
  }
  // Text at twice the font's size.
  void Text(int x0, int y0, const char* text) {
    for (int i = 0; text[i] != 0; ++i) {
      const uint8_t* glyph = Glyph(text[i]);
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          if ((glyph[row] >> (7 - column)) & 1) {
            // Each font pixel becomes a 2 x 2 block. A character advances 12 pixels, 10 for its
            // five columns and 2 as a gap.
            Fill(x0 + i * 12 + column * 2, y0 + row * 2, 2, 2, 255);
          }
        }
      }
    }
  }
  // A picture scaled to w x h by averaging the source pixels that fall on each target pixel.
  void Place(int x0, int y0, int w, int h, const std::vector<uint8_t>& picture, int pw, int ph) {
    for (int y = 0; y < h; ++y) {
      // Source rows for target row y. Shrinking 480 rows to 180, row 1 averages rows 2 to 4 and
      // row 2 starts at 5, so no source row is skipped or used twice. When enlarging, the minimum
      // of one row makes neighbouring target rows repeat a source row. The 64-bit product cannot
      // overflow.
      int sy0 = static_cast<int>(static_cast<int64_t>(y) * ph / h);
      int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<int64_t>(y + 1) * ph / h));
      for (int x = 0; x < w; ++x) {
        int sx0 = static_cast<int>(static_cast<int64_t>(x) * pw / w);
        int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<int64_t>(x + 1) * pw / w));
        unsigned sum[3] = {0, 0, 0};
        unsigned n = 0;
        for (int sy = sy0; sy < sy1 && sy < ph; ++sy) {
          for (int sx = sx0; sx < sx1 && sx < pw; ++sx) {
            const uint8_t* s = &picture[(static_cast<size_t>(sy) * pw + sx) * 3];
            sum[0] += s[0];
            sum[1] += s[1];
            sum[2] += s[2];
            ++n;
          }
        }
        uint8_t* p = &rgb[(static_cast<size_t>(y0 + y) * width + x0 + x) * 3];
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<uint8_t>(n > 0 ? sum[c] / n : 0);
        }
      }
    }
  }
};

std::string TimeLabel(double seconds) {
  if (seconds < 0) {
    seconds = 0;
  }
  // Rounds once, before splitting, so that a carry reaches the minutes: 59.96 s becomes 600 tenths
  // and "1:00.0", not "0:60.0". Minutes run on past 59, so 3661 s reads "61:01.0".
  long tenths = std::lround(seconds * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
  return text;
}

}  // namespace

int RunThumbs(const std::string& file, const std::string& sheetPath, int count,
              Overwrite overwrite) {
  auto fail = [&](const std::string& message) { return Fail("thumbs", file + ": " + message); };
  if (count < 1 || count > kMaxCount) {
    return fail("--count must be 1 to " + std::to_string(kMaxCount));
  }
  // The sheet is a PNG image, so its name must say so (or name a stream, such as -).
  const bool pngName =
      sheetPath.size() > 4 && strcasecmp(sheetPath.c_str() + sheetPath.size() - 4, ".png") == 0;
  if (!pngName && !OutputFile::NamesAStream(sheetPath)) {
    return fail("the contact sheet is a PNG image; name it NAME.png, not " + sheetPath);
  }
  // Comes before Prepare, so no overwrite question is asked and no rename can put the sheet in the
  // movie's place.
  if (OutputIdentity(sheetPath) == OutputIdentity(file)) {
    return fail("the contact sheet " + sheetPath + " is the same file as the movie");
  }
  std::string error;
  // Prepared before the movie is opened, so an unusable name fails before any decoding. On every
  // return without Commit the destructor removes the temporary file.
  std::unique_ptr<OutputFile> sheetFile = OutputFile::Prepare(sheetPath, overwrite, &error);
  if (sheetFile == nullptr) {
    return fail(error);
  }
  auto grab = std::make_shared<GrabSink>();
  PlaySessionOptions options;
  // OnSample reads its data as RGB24, so this list and the layout set there must change together.
  options.videoSubtypes = {MEDIASUBTYPE_RGB24};
  options.acceptBottomUp = false;
  options.renderAudio = false;
  options.videoSink = grab;

  struct Shot {
    std::vector<uint8_t> rgb;
    int width = 0;
    int height = 0;
    double seconds = 0;
  };
  std::vector<Shot> shots;
  {
    // The session lives only in this block. The shots hold their own copies of the pictures, so
    // the sheet is drawn after the graph is gone.
    PlaySession session;
    if (!session.Open(file, options, &error)) {
      return fail(error);
    }
    if (session.videoPins() == 0) {
      return fail("the movie has no video track");
    }
    const REFERENCE_TIME duration = session.Duration();
    // The half step keeps the shots away from the very start and end: four pictures of an 80 s
    // movie are taken at 10, 30, 50 and 70 s.
    for (int i = 0; i < count; ++i) {
      // Even times: the middle of each of `count` equal parts.
      const REFERENCE_TIME at = static_cast<REFERENCE_TIME>(static_cast<double>(duration) *
                                                            (i + 0.5) / static_cast<double>(count));
      // Armed before Run, since a picture that arrives while the sink is unarmed is dropped.
      grab->Arm();
      if (!session.SetPositions(at, -1, &error) || !session.Run(&error)) {
        return fail(error);
      }
      bool got = grab->Wait(std::chrono::seconds(20));
      session.Stop();
      if (!got) {
        continue;  // nothing there (a gap or the end): the sheet gets fewer pictures
      }
      // OnSample writes these fields under the same lock.
      std::lock_guard lock(grab->mutex);
      // The sample's time counts from the seek position, so the label needs both: a seek to 30 s
      // and a start of 200,000 units give 30.02 s.
      shots.push_back({grab->rgb, grab->width, grab->height,
                       static_cast<double>(at + grab->start) / kUnitsPerSecond});
    }
  }
  if (shots.empty()) {
    return fail("no picture could be taken");
  }

  // A nearly square grid for the pictures actually taken, not for the count asked: 10 pictures
  // give 4 columns and 3 rows, with two cells left empty.
  const int columns = std::min<int>(static_cast<int>(shots.size()),
                                    static_cast<int>(std::ceil(std::sqrt(shots.size()))));
  const int rows = (static_cast<int>(shots.size()) + columns - 1) / columns;
  // The first picture sets the height for all cells, so one with another shape is stretched to
  // fit. 1920 x 1080 gives 240 x 135, and a cell of 248 x 165 with border and label.
  const int thumbHeight = std::max(
      1, static_cast<int>(static_cast<int64_t>(kThumbWidth) * shots[0].height / shots[0].width));
  const int cellWidth = kThumbWidth + 2 * kBorder;
  const int cellHeight = thumbHeight + kLabelHeight + 2 * kBorder;
  Sheet sheet{columns * cellWidth, rows * cellHeight, {}};
  // The dark grey ground stays visible in the borders, behind the labels and in empty cells.
  sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 24);
  for (size_t i = 0; i < shots.size(); ++i) {
    const int x = static_cast<int>(i % columns) * cellWidth + kBorder;
    const int y = static_cast<int>(i / columns) * cellHeight + kBorder;
    sheet.Place(x, y, kThumbWidth, thumbHeight, shots[i].rgb, shots[i].width, shots[i].height);
    sheet.Text(x + 2, y + thumbHeight + 4, TimeLabel(shots[i].seconds).c_str());
  }
  // Commit comes only after the whole PNG is written; until then an existing sheet of that name is
  // untouched.
  if (!WritePngFile(*sheetFile, sheet.rgb.data(), sheet.width, sheet.height, &error) ||
      !sheetFile->Commit(&error)) {
    return fail(error);
  }
  // Goes to standard error because the PNG itself may be going to standard output.
  if (Saying(Verbosity::kInfo)) {
    std::fprintf(stderr, "%zu pictures on %s (%d x %d)\n", shots.size(), sheetPath.c_str(),
                 sheet.width, sheet.height);
  }
  return 0;
}

Subcommand AddThumbsCommand(CLI::App& program) {
  struct Arguments {
    std::string file;
    std::string sheet;
    int count = 12;
    Overwrite overwrite = Overwrite::kAsk;
  };
  // Shared with the returned function: the parser fills these fields after this function has
  // returned, and the run reads them later still. The range of count is checked in RunThumbs.
  auto arguments = std::make_shared<Arguments>();
  CLI::App* parser = program.add_subcommand(
      "thumbs", "A contact sheet of pictures taken by seeking, labelled with their times.");
  parser->add_option("FILE", arguments->file, "the movie file")->required();
  parser->add_option("SHEET", arguments->sheet, "the contact sheet, a PNG file")->required();
  parser->add_option("--count", arguments->count, "pictures on the sheet (1 to 100)");
  AddOverwriteFlags(parser, &arguments->overwrite);
  return {parser, [arguments] {
            return RunThumbs(arguments->file, arguments->sheet, arguments->count,
                             arguments->overwrite);
          }};
}

}  // namespace tarvilo
