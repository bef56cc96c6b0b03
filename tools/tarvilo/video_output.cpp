/*
 * Takes pictures as the pin delivers them and writes them as one stream or as a series of PNG
 * files. The calls run Create, SetFormat, Write for each picture, Close, then Commit or Abandon. A
 * .y4m or raw output lives in `file`, which is null for a series; a series collects its finished
 * files in `pngFiles` instead, and the later calls tell the two apart by that null. The row pitch
 * is worked out from the buffer size each time, so a picture may carry padding beyond the minimum
 * that PictureBytes gives.
 */
#include "video_output.h"

// The Windows host is built without libpng (no such library for MinGW-w64 here).
#if !defined(_WIN32)
#include <png.h>
#endif

#include <strings.h>
#include <cerrno>
#include <cstring>

namespace tarvilo {

namespace {

struct LayoutInfo {
  PictureLayout layout;
  const char* name;
  int32_t bitsPerPixel;
};

// The first row is also what Info falls back to. YV12's 12 bits are an average over its planes: 8
// of luma and 4 of chroma shared out per pixel.
constexpr LayoutInfo kLayouts[] = {
    {PictureLayout::kYuy2, "YUY2", 16},     {PictureLayout::kYv12, "YV12", 12},
    {PictureLayout::kRgb24, "RGB24", 24},   {PictureLayout::kRgb32, "RGB32", 32},
    {PictureLayout::kRgb565, "RGB565", 16}, {PictureLayout::kRgb555, "RGB555", 16},
};

const LayoutInfo& Info(PictureLayout layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (info.layout == layout) {
      return info;
    }
  }
  return kLayouts[0];
}

// Only the text is folded to lower case, so the suffix must be passed in lower case.
bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (text.size() < n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != suffix[i]) {
      return false;
    }
  }
  return true;
}

// Whatever is not listed here counts as RGB, so a new YUV layout has to be added to this test.
bool IsRgb(PictureLayout layout) {
  return layout != PictureLayout::kYuy2 && layout != PictureLayout::kYv12;
}

// Exactly one printf field for the picture number: %d, %0Nd or %Nd.
bool HasNumberField(const std::string& path) {
  int fields = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      continue;
    }
    // A doubled percent sign is literal text, not a field.
    if (i + 1 < path.size() && path[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < path.size() && path[j] >= '0' && path[j] <= '9' && j - i <= 2) {
      ++j;
    }
    if (j >= path.size() || path[j] != 'd') {
      return false;
    }
    ++fields;
    i = j;
  }
  return fields == 1;
}

}  // namespace

const char* PictureLayoutName(PictureLayout layout) {
  return Info(layout).name;
}

bool ParsePictureLayout(const std::string& name, PictureLayout* layout) {
  for (const LayoutInfo& info : kLayouts) {
    // The length is compared as well because strcasecmp stops at a null character inside the name.
    if (name.size() == std::strlen(info.name) && strcasecmp(name.c_str(), info.name) == 0) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

// Expects a positive width and height, which SetFormat ensures for the format that Write checks
// against.
size_t PictureBytes(const PictureFormat& format) {
  size_t width = static_cast<size_t>(format.width);
  size_t height = static_cast<size_t>(format.height);
  if (format.layout == PictureLayout::kYv12) {
    return width * height + 2 * ((width / 2) * (height / 2));
  }
  // An RGB24 row of 718 pixels has 17232 bits, which round up to 539 words of 32 bits, or 2156
  // bytes instead of 2154.
  size_t rowBytes = (width * static_cast<size_t>(Info(format.layout).bitsPerPixel) + 31) / 32 * 4;
  return rowBytes * height;
}

namespace {

struct KindName {
  const char* name;
  VideoOutput::Kind kind;
};
constexpr KindName kKindNames[] = {
    {"y4m", VideoOutput::Kind::kY4m},
    {"png", VideoOutput::Kind::kPngSeries},
    {"raw", VideoOutput::Kind::kRaw},
};
// Extensions of raw pictures; the other kinds are named by their own extension.
constexpr const char* kRawExtensions[] = {".raw", ".yuv", ".rgb"};

}  // namespace

bool VideoOutput::IsKindName(const std::string& text) {
  for (const KindName& named : kKindNames) {
    if (strcasecmp(text.c_str(), named.name) == 0) {
      return true;
    }
  }
  return false;
}

bool VideoOutput::KindForName(const std::string& name, const std::string& kindName, Kind* kind,
                              std::string* error) {
  // A kind given by name settles the matter: the file name is not looked at, even when the kind is
  // unknown.
  if (!kindName.empty()) {
    for (const KindName& named : kKindNames) {
      if (strcasecmp(kindName.c_str(), named.name) == 0) {
        *kind = named.kind;
        return true;
      }
    }
    *error = "unknown picture file kind " + kindName + " (y4m, png or raw)";
    return false;
  }
  if (EndsWith(name, ".y4m")) {
    *kind = Kind::kY4m;
    return true;
  }
  if (EndsWith(name, ".png")) {
    *kind = Kind::kPngSeries;
    return true;
  }
  // Extensions are tried before the stream test, so a FIFO called frames.raw gets raw pictures and
  // not .y4m.
  for (const char* extension : kRawExtensions) {
    if (EndsWith(name, extension)) {
      *kind = Kind::kRaw;
      return true;
    }
  }
  // A pipe or a device has no file name to speak of: a .y4m stream suits it.
  if (OutputFile::NamesAStream(name)) {
    *kind = Kind::kY4m;
    return true;
  }
  *error = name +
           ": not a picture file name (.y4m, .png, or .raw/.yuv/.rgb for raw frames; "
           "--video-format y4m, png or raw names the kind apart)";
  return false;
}

// Each default must be a layout that KindCanHold accepts for the same kind.
PictureLayout VideoOutput::DefaultLayout(Kind kind) {
  switch (kind) {
    case Kind::kY4m:
      return PictureLayout::kYuy2;
    case Kind::kPngSeries:
      return PictureLayout::kRgb24;
    case Kind::kRaw:
      break;
  }
  return PictureLayout::kYuy2;
}

std::unique_ptr<VideoOutput> VideoOutput::Create(const std::string& path, Kind kind,
                                                 Overwrite overwrite, std::string* error,
                                                 bool ownThread) {
  if (kind == Kind::kPngSeries) {
    // A name with a percent sign must be a valid pattern; it does not fall back to having numbers
    // added before the extension.
    if (path.find('%') != std::string::npos && !HasNumberField(path)) {
      *error = "a PNG series name may hold one number field such as %06d: " + path;
      return nullptr;
    }
    if (path.size() < 4 || !EndsWith(path, ".png")) {
      *error = "a PNG series needs a name that ends in .png: " + path;
      return nullptr;
    }
    std::unique_ptr<VideoOutput> series(new VideoOutput(path, kind, nullptr));
    // Only the name of picture 0 is checked, and no file is made yet. WritePng relies on this
    // check when it replaces files.
    if (!OutputFile::Check(series->PngName(0), overwrite, error)) {
      return nullptr;
    }
    return series;
  }
  std::unique_ptr<OutputFile> file = OutputFile::Prepare(path, overwrite, error, ownThread);
  if (file == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<VideoOutput>(new VideoOutput(path, kind, std::move(file)));
}

VideoOutput::VideoOutput(std::string outputPath, Kind kind, std::unique_ptr<OutputFile> output)
    : path(std::move(outputPath)), outputKind(kind), file(std::move(output)) {}

VideoOutput::~VideoOutput() = default;

std::string VideoOutput::PngName(uint64_t index) const {
  return PngSeriesName(path, index);
}

// Indexes count from 0 and names from 1: index 11 turns "a.png" into "a-000012.png" and
// "a-%03d.png" into "a-012.png". A doubled percent sign in a pattern comes out as a single one.
std::string VideoOutput::PngSeriesName(const std::string& path, uint64_t index) {
  char number[32];
  if (HasNumberField(path)) {
    std::string name(path.size() + 32, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(name.data(), name.size(), path.c_str(),
                          static_cast<unsigned long long>(index + 1) & 0x7fffffffull);
#pragma GCC diagnostic pop
    name.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return name;
  }
  // The cut below takes off the last four characters, and a shorter path would make that
  // subtraction wrap around.
  if (path.size() < 4) {
    return path;
  }
  std::snprintf(number, sizeof(number), "-%06llu", static_cast<unsigned long long>(index + 1));
  return path.substr(0, path.size() - 4) + number + path.substr(path.size() - 4);
}

bool VideoOutput::CanHold(PictureLayout layout, std::string* error) const {
  return KindCanHold(outputKind, layout, error);
}

// Raw output takes every layout because its bytes are written unchanged.
bool VideoOutput::KindCanHold(Kind outputKind, PictureLayout layout, std::string* error) {
  if (outputKind == Kind::kY4m && IsRgb(layout)) {
    *error =
        std::string("a .y4m file holds YUY2 or YV12 pictures, not ") + PictureLayoutName(layout);
    return false;
  }
  if (outputKind == Kind::kPngSeries && !IsRgb(layout)) {
    *error = std::string("a PNG series holds RGB pictures, not ") + PictureLayoutName(layout);
    return false;
  }
  return true;
}

bool VideoOutput::SetFormat(const PictureFormat& newFormat, std::string* error) {
  // Later formats are accepted without being compared, so the stream keeps the header and the
  // sizes of the first.
  if (haveFormat) {
    return true;
  }
  if (newFormat.width <= 0 || newFormat.height <= 0) {
    *error = "the pictures have no size";
    return false;
  }
  if (!CanHold(newFormat.layout, error)) {
    return false;
  }
  format = newFormat;
  haveFormat = true;
  if (outputKind == Kind::kY4m) {
    uint32_t num = format.rateNumerator;
    uint32_t den = format.rateDenominator;
    // Either part being zero makes the rate unknown, and the header needs some rate.
    if (num == 0 || den == 0) {
      num = 25;
      den = 1;
    }
    const char* chroma = format.layout == PictureLayout::kYuy2 ? "422" : "420jpeg";
    const bool aspect = format.aspectNumerator > 0 && format.aspectDenominator > 0;
    char header[160];
    const int length =
        std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%u:%u Ip A%u:%u C%s\n",
                      format.width, format.height, num, den, aspect ? format.aspectNumerator : 1,
                      aspect ? format.aspectDenominator : 1, chroma);
    return file->Write(header, static_cast<size_t>(length), error);
  }
  return true;
}

bool VideoOutput::Write(const uint8_t* picture, size_t bytes, std::string* error) {
  if (!haveFormat) {
    *error = "a picture arrived before its format";
    return false;
  }
  // The converters derive their pitches from `bytes`, so a short buffer has to be turned away
  // before they read rows from it.
  if (bytes < PictureBytes(format)) {
    *error = "a picture is smaller than its format";
    return false;
  }
  bool ok = true;
  switch (outputKind) {
    case Kind::kY4m:
      ok = WriteY4m(picture, bytes, error);
      break;
    case Kind::kPngSeries:
      ok = WritePng(picture, bytes, error);
      break;
    case Kind::kRaw:
      // Any padding in the buffer goes out as well, not just PictureBytes of it.
      ok = file->Write(picture, bytes, error);
      break;
  }
  // A reader downstream gets each picture whole, as soon as it is written.
  if (ok && file != nullptr) {
    ok = file->Push(error);
  }
  if (ok) {
    // Counts only pictures written whole. WritePng names its file by this count, so it must go up
    // after the write and not before.
    ++pictureCount;
  }
  return ok;
}

// Writes the frame marker, then the full Y, U and V planes without row padding. Once a write
// fails, `ok` stops the loops and *error keeps that reason.
bool VideoOutput::WriteY4m(const uint8_t* picture, size_t bytes, std::string* error) {
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t chromaWidth = width / 2;
  if (!file->Write("FRAME\n", 6, error)) {
    return false;
  }
  rowBuffer.resize(width);
  auto put = [&](const uint8_t* row, size_t n) { return file->Write(row, n, error); };
  bool ok = true;
  if (format.layout == PictureLayout::kYuy2) {
    const size_t pitch = bytes / height;
    // Y0 U Y1 V pairs, taken apart into the three planes of 4:2:2.
    for (size_t y = 0; y < height && ok; ++y) {
      const uint8_t* row = picture + y * pitch;
      for (size_t x = 0; x < width; ++x) {
        rowBuffer[x] = row[2 * x];
      }
      ok = put(rowBuffer.data(), width);
    }
    // `plane` is the byte offset in each group of four, 1 for U and 3 for V, so U goes out first.
    // Both have full height and half the width in 4:2:2.
    for (size_t plane = 1; plane <= 3 && ok; plane += 2) {
      for (size_t y = 0; y < height && ok; ++y) {
        const uint8_t* row = picture + y * pitch;
        for (size_t x = 0; x < chromaWidth; ++x) {
          rowBuffer[x] = row[4 * x + plane];
        }
        ok = put(rowBuffer.data(), chromaWidth);
      }
    }
  } else {
    // YV12 stores V before U; a .y4m stream wants U first.
    const size_t third = (bytes / height) / 3;
    const size_t lumaPitch = 2 * third;
    const size_t vPlane = lumaPitch * height;
    const size_t uPlane = vPlane + (third * height) / 2;
    for (size_t y = 0; y < height && ok; ++y) {
      ok = put(picture + y * lumaPitch, width);
    }
    for (size_t plane : {uPlane, vPlane}) {
      for (size_t y = 0; y < height / 2 && ok; ++y) {
        ok = put(picture + plane + y * third, chromaWidth);
      }
    }
  }
  return ok;
}

// *rgb is resized to fit and overwritten, so `picture` must not point into it. A false result can
// mean a layout that is not RGB, an empty size or too few bytes.
bool RgbPictureToRgb8(const PictureFormat& format, const uint8_t* picture, size_t bytes,
                      std::vector<uint8_t>* rgb) {
  if (format.width <= 0 || format.height <= 0 || !IsRgb(format.layout)) {
    return false;
  }
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t pitch = bytes / height;
  const size_t pixelBytes = static_cast<size_t>(Info(format.layout).bitsPerPixel) / 8;
  // Keeps the pixel reads below inside their row, since `bytes` is not checked against the format
  // here.
  if (pitch < width * pixelBytes) {
    return false;
  }
  rgb->resize(width * height * 3);
  for (size_t y = 0; y < height; ++y) {
    // With 480 bottom-up rows, output row 0 is read from source row 479.
    const size_t sourceRow = format.bottomUp ? height - 1 - y : y;
    const uint8_t* in = picture + sourceRow * pitch;
    uint8_t* out = rgb->data() + y * width * 3;
    for (size_t x = 0; x < width; ++x, out += 3) {
      switch (format.layout) {
        case PictureLayout::kRgb24:
        case PictureLayout::kRgb32: {
          const uint8_t* p = in + x * pixelBytes;  // blue, green, red (, unused)
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
          break;
        }
        case PictureLayout::kRgb565: {
          unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
          unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
          // Repeating the top bits in the low ones stretches 5 bits over the full range: 31
          // becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0. Green does the same
          // from 6 bits.
          out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
          out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
          out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
          break;
        }
        case PictureLayout::kRgb555: {
          // The top bit of the 16 is not part of any colour and drops out in the masks.
          unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
          unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
          out[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
          out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
          break;
        }
        // IsRgb has already refused the YUV layouts; a layout added to the enum without a case
        // here would end up in this branch.
        default:
          return false;
      }
    }
  }
  return true;
}

#if defined(_WIN32)
// Create still accepts a PNG series in this build, so the refusal comes with the first picture.
bool WritePngFile(OutputFile&, const uint8_t*, int32_t, int32_t, std::string* error) {
  *error = "PNG output is not built into this host";
  return false;
}
#else
namespace {

// libpng's output goes through the OutputFile; a failed write ends the image by a long jump.
struct PngTarget {
  OutputFile* output;
  // Holds the reason from OutputFile, which libpng's own error path would not carry back to
  // WritePngFile.
  std::string error;
};

void PngWrite(png_structp png, png_bytep data, png_size_t bytes) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (!target->output->Write(data, bytes, &target->error)) {
    // Does not return: it jumps back to the setjmp in WritePngFile.
    png_error(png, "write failed");
  }
}

void PngFlush(png_structp) {}

}  // namespace

// Closes `output` only on success; after a failure it is left to the caller.
bool WritePngFile(OutputFile& output, const uint8_t* rgb, int32_t width, int32_t height,
                  std::string* error) {
  PngTarget target{&output, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory writing " + output.Name();
    return false;
  }
  // libpng reports errors by a long jump back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = target.error.empty() ? "cannot write " + output.Name() : target.error;
    return false;
  }
  png_set_write_fn(png, &target, PngWrite, PngFlush);
  // Level 1 is zlib's quickest compression, at the price of larger files.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    png_write_row(png, rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return output.Close(error);
}
#endif  // _WIN32

// `rowBuffer` holds the whole converted picture here, not one row. If anything fails, the new file
// is dropped without joining `pngFiles`, so Commit and Abandon do not see it.
bool VideoOutput::WritePng(const uint8_t* picture, size_t bytes, std::string* error) {
  if (!RgbPictureToRgb8(format, picture, bytes, &rowBuffer)) {
    *error = "a picture is smaller than its format";
    return false;
  }
  // The first name was checked against overwriting when the series was created.
  std::unique_ptr<OutputFile> png =
      OutputFile::Prepare(PngName(pictureCount), Overwrite::kAlways, error);
  if (png == nullptr || !WritePngFile(*png, rowBuffer.data(), format.width, format.height, error)) {
    return false;
  }
  pngFiles.push_back(std::move(png));
  return true;
}

// A series has nothing left to finish, as WritePngFile closed each of its files.
bool VideoOutput::Close(std::string* error) {
  return file == nullptr || file->Close(error);
}

bool VideoOutput::Commit(std::string* error) {
  if (file != nullptr) {
    return file->Commit(error);
  }
  // Stops at the first failure, with the files before it already committed.
  for (const std::unique_ptr<OutputFile>& png : pngFiles) {
    if (!png->Commit(error)) {
      return false;
    }
  }
  return true;
}

void VideoOutput::Abandon() {
  if (file != nullptr) {
    file->Abandon();
  }
  for (const std::unique_ptr<OutputFile>& png : pngFiles) {
    png->Abandon();
  }
}

}  // namespace tarvilo
