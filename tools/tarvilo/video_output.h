// Writes delivered pictures to an output (output_file.h): a YUV4MPEG2 stream (.y4m) for YUY2
// (as 4:2:2) and YV12 (as 4:2:0), a numbered PNG series (.png) for the RGB layouts, or the raw
// sample bytes (.raw, .yuv, .rgb). Standard output ("-"), FIFOs and devices get a .y4m stream
// unless a kind is named apart from the name; other names are refused. A picture arrives as the pin
// filled it: rows at the pitch its buffer size gives (buffer size / height; for YV12 a luma pitch
// of twice a third of that and the planes in the order Y, V, U), RGB bottom-up when the type's
// height is positive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output_file.h"

namespace tarvilo {

enum class PictureLayout { kYuy2, kYv12, kRgb24, kRgb32, kRgb565, kRgb555 };

struct PictureFormat {
  PictureLayout layout = PictureLayout::kYuy2;
  int32_t width = 0;   // pixels, even
  int32_t height = 0;  // rows, even
  bool bottomUp = false;
  // Frames per second as a fraction for the .y4m header; 0/0 writes 25:1.
  uint32_t rateNumerator = 0;
  uint32_t rateDenominator = 0;
  // The pixel aspect ratio for the .y4m header (10:11 for NTSC DV at 4:3); 0:0 writes 1:1.
  uint32_t aspectNumerator = 0;
  uint32_t aspectDenominator = 0;
};

// The layout's name as the command line spells it (YUY2, YV12, RGB24, ...), and back.
const char* PictureLayoutName(PictureLayout layout);
bool ParsePictureLayout(const std::string& name, PictureLayout* layout);

// Bytes of one picture of this format when rows are packed as the media types describe them
// (RGB rows rounded up to 32 bits).
size_t PictureBytes(const PictureFormat& format);

class VideoOutput {
 public:
  enum class Kind { kY4m, kPngSeries, kRaw };

  // The kind that `name` asks for, or `kindName` (y4m, png, raw; empty: by the name). False
  // with a one-line reason for a name that asks for no kind we write.
  static bool KindForName(const std::string& name, const std::string& kindName, Kind* kind,
                          std::string* error);
  // Whether `text` names a kind (y4m, png, raw).
  static bool IsKindName(const std::string& text);
  // The layout that suits a kind when none is chosen.
  static PictureLayout DefaultLayout(Kind kind);

  // Creates the output and its file (a .y4m stream or raw frames) before any picture comes;
  // a PNG series creates a file for each picture. A PNG series takes the name as a pattern
  // when it holds one printf field for the number ("shot-%04d.png"), else numbers are added
  // before the extension ("shot.png" gives shot-000001.png, ...); its first name is the one
  // that `overwrite` is asked about, and the series then replaces its files. `ownThread`
  // writes a stream that may wait from a thread of its own (output_file.h).
  static std::unique_ptr<VideoOutput> Create(const std::string& path, Kind kind,
                                             Overwrite overwrite, std::string* error,
                                             bool ownThread = false);
  ~VideoOutput();
  VideoOutput(const VideoOutput&) = delete;
  VideoOutput& operator=(const VideoOutput&) = delete;

  // Whether this kind of file can hold pictures of `layout`; *error says why not.
  bool CanHold(PictureLayout layout, std::string* error) const;
  static bool KindCanHold(Kind kind, PictureLayout layout, std::string* error);
  // The first format counts; a layout the kind cannot hold is refused.
  bool SetFormat(const PictureFormat& format, std::string* error);
  // One picture of `bytes` bytes (at least PictureBytes of the format).
  bool Write(const uint8_t* picture, size_t bytes, std::string* error);
  // Finishes the file; Commit then puts it (or every picture of a series) in place, and
  // Abandon removes what this run wrote (output_file.h).
  bool Close(std::string* error);
  bool Commit(std::string* error);
  void Abandon();

  Kind kind() const { return outputKind; }
  uint64_t pictures() const { return pictureCount; }
  // The PNG file of picture `index` (from 0), of this series or of the series `path` names.
  std::string PngName(uint64_t index) const;
  static std::string PngSeriesName(const std::string& path, uint64_t index);

 private:
  VideoOutput(std::string path, Kind kind, std::unique_ptr<OutputFile> file);
  bool WriteY4m(const uint8_t* picture, size_t bytes, std::string* error);
  bool WritePng(const uint8_t* picture, size_t bytes, std::string* error);

  const std::string path;
  const Kind outputKind;
  std::unique_ptr<OutputFile> file;                   // .y4m and raw
  std::vector<std::unique_ptr<OutputFile>> pngFiles;  // a series: one per picture
  bool haveFormat = false;
  PictureFormat format;
  uint64_t pictureCount = 0;
  std::vector<uint8_t> rowBuffer;
};

// Converts one delivered RGB picture to top-down 8-bit RGB rows (3 bytes a pixel), as a PNG
// or a contact sheet wants them. `bytes` is the buffer's size, from which the pitch comes.
bool RgbPictureToRgb8(const PictureFormat& format, const uint8_t* picture, size_t bytes,
                      std::vector<uint8_t>* rgb);

// Writes top-down 8-bit RGB rows as a PNG file into `output`, and closes it.
bool WritePngFile(OutputFile& output, const uint8_t* rgb, int32_t width, int32_t height,
                  std::string* error);

}  // namespace tarvilo
