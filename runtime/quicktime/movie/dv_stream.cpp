// Raw DV streams (.dv): fixed-size frames of DIF blocks with no container, opened as a movie
// with one DV video track, one frame a sample. DV25 ('dvc ', 'dvcp'), DV50 ('dv5n', 'dv5p')
// and DVCPRO HD ('dvh6', 'dvh5' for 1080 lines, 'dvhp', 'dvhq' for 720).
#include "movie/movie_model.h"
#include "movie/sample_description.h"

namespace qtmovie {
namespace {

constexpr int64_t kNtscFrameBytes = 120000;  // 10 DIF sequences of 150 blocks of 80 bytes
constexpr int64_t kPalFrameBytes = 144000;   // 12 DIF sequences
// 525-line systems run at 30000/1001 frames a second (60000/1001 for 720-line DVCPRO HD):
// exactly 1001 units a frame.
constexpr int32_t kNtscTimeScale = 30000;
constexpr int32_t kNtscFrameUnits = 1001;
constexpr int32_t kPalTimeScale = 25;
constexpr int32_t kPalFrameUnits = 1;
// The video source pack of the first VAUX block: its signal type tells the HD variants
// (0x14: 1080 lines in four channels, 0x18: 720 lines in two) from DV25 and DV50.
constexpr int64_t kSignalTypeAt = 80 * 5 + 48 + 3;
constexpr uint8_t kSignalType1080 = 0x14;
constexpr uint8_t kSignalType720 = 0x18;

struct DvLayout {
  uint32_t codecType;
  int16_t width, height;
  int channels;  // DIF channels a frame
  int32_t timeScale, frameUnits;
};

}  // namespace

bool ParseDvStream(const MovieFile& file, MovieModel* movie) {
  // The first DIF block is a header block: section type 0, sequence 0, block 0. Bit 7 of
  // its fourth byte (DSF) tells 625/50 from 525/60.
  uint8_t header[4] = {};
  if (file.Size() < kNtscFrameBytes || !file.ReadAt(0, header, sizeof header))
    return false;
  if (header[0] != 0x1F || (header[1] & 0xF0) != 0x00 || header[2] != 0x00)
    return false;
  const bool pal = (header[3] & 0x80) != 0;
  uint8_t signalType = 0;
  if (!file.ReadAt(kSignalTypeAt, &signalType, 1))
    return false;
  signalType &= 0x1F;
  DvLayout layout = pal ? DvLayout{FourCC("dvcp"), 720, 576, 1, kPalTimeScale, kPalFrameUnits}
                        : DvLayout{FourCC("dvc "), 720, 480, 1, kNtscTimeScale, kNtscFrameUnits};
  if (signalType == kSignalType1080) {
    layout = pal ? DvLayout{FourCC("dvh5"), 1440, 1080, 4, kPalTimeScale, kPalFrameUnits}
                 : DvLayout{FourCC("dvh6"), 1280, 1080, 4, kNtscTimeScale, kNtscFrameUnits};
  } else if (signalType == kSignalType720) {
    layout = pal ? DvLayout{FourCC("dvhq"), 960, 720, 2, 50, 1}
                 : DvLayout{FourCC("dvhp"), 960, 720, 2, 2 * kNtscTimeScale, kNtscFrameUnits};
  } else {
    // DV50 (DVCPRO50) carries a second channel of DIF sequences after the first: a header
    // block with the channel bit (FSC) set where a DV25 frame would end.
    const int64_t dv25Bytes = pal ? kPalFrameBytes : kNtscFrameBytes;
    uint8_t second[3] = {};
    if (file.Size() >= 2 * dv25Bytes && file.ReadAt(dv25Bytes, second, sizeof second) &&
        second[0] == 0x1F && (second[1] & 0x08) != 0 && second[2] == 0x00) {
      layout.codecType = pal ? FourCC("dv5p") : FourCC("dv5n");
      layout.channels = 2;
    }
  }
  const int64_t frameBytes = (pal ? kPalFrameBytes : kNtscFrameBytes) * layout.channels;
  const int64_t frames = file.Size() / frameBytes;
  if (frames == 0)
    return false;

  *movie = MovieModel{};
  TrackModel track;
  track.trackId = 1;
  track.handlerType = FourCC("vide");
  track.handlerManufacturer = FourCC("appl");
  track.timeScale = layout.timeScale;
  const int32_t frameUnits = layout.frameUnits;
  track.headerDuration = frames * frameUnits;
  track.width = layout.width;
  track.height = layout.height;
  track.descriptions.push_back(DvImageDescription(layout.codecType, layout.width, layout.height));
  track.table.BuildUniform(static_cast<uint64_t>(frames), static_cast<uint32_t>(frameBytes),
                           frameUnits, 0);
  movie->timeScale = track.timeScale;
  movie->duration = track.headerDuration;
  movie->tracks.push_back(std::move(track));
  return true;
}

}  // namespace qtmovie
