#include "video_output.h"

#include <png.h>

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

std::string Errno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

const char* PictureLayoutName(PictureLayout layout) {
  return Info(layout).name;
}

bool ParsePictureLayout(const std::string& name, PictureLayout* layout) {
  for (const LayoutInfo& info : kLayouts) {
    if (name.size() == std::strlen(info.name) && strcasecmp(name.c_str(), info.name) == 0) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

size_t PictureBytes(const PictureFormat& format) {
  size_t width = static_cast<size_t>(format.width);
  size_t height = static_cast<size_t>(format.height);
  if (format.layout == PictureLayout::kYv12) {
    return width * height + 2 * ((width / 2) * (height / 2));
  }
  size_t rowBytes = (width * static_cast<size_t>(Info(format.layout).bitsPerPixel) + 31) / 32 * 4;
  return rowBytes * height;
}

VideoOutput::Kind VideoOutput::KindForPath(const std::string& path) {
  if (EndsWith(path, ".y4m")) {
    return Kind::kY4m;
  }
  if (EndsWith(path, ".png")) {
    return Kind::kPngSeries;
  }
  return Kind::kRaw;
}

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

std::unique_ptr<VideoOutput> VideoOutput::Create(const std::string& path, std::string* error) {
  Kind kind = KindForPath(path);
  if (kind == Kind::kPngSeries && path.find('%') != std::string::npos && !HasNumberField(path)) {
    *error = "a PNG series name may hold one number field such as %06d: " + path;
    return nullptr;
  }
  return std::unique_ptr<VideoOutput>(new VideoOutput(path, kind));
}

VideoOutput::VideoOutput(std::string outputPath, Kind kind)
    : path(std::move(outputPath)), outputKind(kind) {}

VideoOutput::~VideoOutput() {
  if (file != nullptr) {
    std::fclose(file);
  }
}

std::string VideoOutput::PngName(uint64_t index) const {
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
  std::snprintf(number, sizeof(number), "-%06llu", static_cast<unsigned long long>(index + 1));
  return path.substr(0, path.size() - 4) + number + path.substr(path.size() - 4);
}

bool VideoOutput::CanHold(PictureLayout layout, std::string* error) const {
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
  if (outputKind == Kind::kPngSeries) {
    return true;
  }
  file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = Errno("cannot create", path);
    return false;
  }
  if (outputKind == Kind::kY4m) {
    uint32_t num = format.rateNumerator;
    uint32_t den = format.rateDenominator;
    if (num == 0 || den == 0) {
      num = 25;
      den = 1;
    }
    const char* chroma = format.layout == PictureLayout::kYuy2 ? "422" : "420jpeg";
    if (std::fprintf(file, "YUV4MPEG2 W%d H%d F%u:%u Ip A1:1 C%s\n", format.width, format.height,
                     num, den, chroma) < 0) {
      *error = Errno("cannot write", path);
      return false;
    }
  }
  return true;
}

bool VideoOutput::Write(const uint8_t* picture, size_t bytes, std::string* error) {
  if (!haveFormat) {
    *error = "a picture arrived before its format";
    return false;
  }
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
      if (std::fwrite(picture, 1, bytes, file) != bytes) {
        *error = Errno("cannot write", path);
        ok = false;
      }
      break;
  }
  if (ok) {
    ++pictureCount;
  }
  return ok;
}

bool VideoOutput::WriteY4m(const uint8_t* picture, size_t bytes, std::string* error) {
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t chromaWidth = width / 2;
  if (std::fputs("FRAME\n", file) < 0) {
    *error = Errno("cannot write", path);
    return false;
  }
  rowBuffer.resize(width);
  auto put = [&](const uint8_t* row, size_t n) { return std::fwrite(row, 1, n, file) == n; };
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
  if (!ok) {
    *error = Errno("cannot write", path);
  }
  return ok;
}

bool RgbPictureToRgb8(const PictureFormat& format, const uint8_t* picture, size_t bytes,
                      std::vector<uint8_t>* rgb) {
  if (format.width <= 0 || format.height <= 0 || !IsRgb(format.layout)) {
    return false;
  }
  const size_t width = static_cast<size_t>(format.width);
  const size_t height = static_cast<size_t>(format.height);
  const size_t pitch = bytes / height;
  const size_t pixelBytes = static_cast<size_t>(Info(format.layout).bitsPerPixel) / 8;
  if (pitch < width * pixelBytes) {
    return false;
  }
  rgb->resize(width * height * 3);
  for (size_t y = 0; y < height; ++y) {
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
          out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
          out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
          out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
          break;
        }
        case PictureLayout::kRgb555: {
          unsigned v = in[2 * x] | (in[2 * x + 1] << 8);
          unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
          out[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
          out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
          break;
        }
        default:
          return false;
      }
    }
  }
  return true;
}

bool WritePngFile(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height,
                  std::string* error) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *error = Errno("cannot create", path);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(out);
    *error = "out of memory writing " + path;
    return false;
  }
  // libpng reports errors by a long jump back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(png, out);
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
  if (std::fclose(out) != 0) {
    *error = Errno("cannot write", path);
    return false;
  }
  return true;
}

bool VideoOutput::WritePng(const uint8_t* picture, size_t bytes, std::string* error) {
  if (!RgbPictureToRgb8(format, picture, bytes, &rowBuffer)) {
    *error = "a picture is smaller than its format";
    return false;
  }
  return WritePngFile(PngName(pictureCount), rowBuffer.data(), format.width, format.height, error);
}

bool VideoOutput::Close(std::string* error) {
  if (file == nullptr) {
    return true;
  }
  bool ok = std::fclose(file) == 0;
  file = nullptr;
  if (!ok) {
    *error = Errno("cannot write", path);
  }
  return ok;
}

}  // namespace tarvilo
