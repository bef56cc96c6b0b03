// Raw DV streams (.dv): fixed-size frames of DIF blocks with no container, opened as a movie
// with one DV video track, one frame a sample. DV25 ('dvc ', 'dvcp') and DV50 ('dv5n',
// 'dv5p'); the high-definition variants are not recognised.
#include "movie/movie_model.h"
#include "movie/sample_description.h"

namespace qtmovie {
namespace {

constexpr int64_t kNtscFrameBytes = 120000;  // 10 DIF sequences of 150 blocks of 80 bytes
constexpr int64_t kPalFrameBytes = 144000;   // 12 DIF sequences
constexpr int32_t kNtscTimeScale = 2997;     // 29.97 frames a second: 100 units a frame
constexpr int32_t kNtscFrameUnits = 100;
constexpr int32_t kPalTimeScale = 25;
constexpr int32_t kPalFrameUnits = 1;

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
  int64_t frameBytes = pal ? kPalFrameBytes : kNtscFrameBytes;
  // DV50 (DVCPRO50) carries a second channel of DIF sequences after the first: a header
  // block with the channel bit (FSC) set where a DV25 frame would end.
  uint8_t second[3] = {};
  const bool dv50 = file.Size() >= 2 * frameBytes &&
                    file.ReadAt(frameBytes, second, sizeof second) && second[0] == 0x1F &&
                    (second[1] & 0x08) != 0 && second[2] == 0x00;
  if (dv50)
    frameBytes *= 2;
  const int64_t frames = file.Size() / frameBytes;
  if (frames == 0)
    return false;

  *movie = MovieModel{};
  TrackModel track;
  track.trackId = 1;
  track.handlerType = FourCC("vide");
  track.handlerManufacturer = FourCC("appl");
  track.timeScale = pal ? kPalTimeScale : kNtscTimeScale;
  const int32_t frameUnits = pal ? kPalFrameUnits : kNtscFrameUnits;
  track.headerDuration = frames * frameUnits;
  track.width = 720;
  track.height = pal ? 576 : 480;
  track.descriptions.push_back(DvImageDescription(pal, dv50));
  track.table.BuildUniform(static_cast<uint64_t>(frames), static_cast<uint32_t>(frameBytes),
                           frameUnits, 0);
  movie->timeScale = track.timeScale;
  movie->duration = track.headerDuration;
  movie->tracks.push_back(std::move(track));
  return true;
}

}  // namespace qtmovie
