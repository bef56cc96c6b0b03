// The host's play and thumbs commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "movie_probe.h"
#include "output_file.h"

namespace CLI {
class App;
}

namespace tarvilo {

struct PlayOptions {
  std::string file;
  std::string videoOut;      // empty: pictures are discarded
  std::string videoFormat;   // YUY2, YV12, RGB24, RGB32, RGB565, RGB555; empty: as suits
  bool bottomUp = false;     // RGB rows bottom-up
  std::string audioOut;      // empty: sound is discarded
  std::string audioFormat;   // wav, aac, amr, raw; empty: by the name
  int64_t start100ns = 0;    // checked on the command line: 0 or more
  int64_t stop100ns = -1;    // below 0: the end
  int64_t seekAt100ns = -1;  // a seek while running: at this movie time (below 0: none) ...
  int64_t seekTo100ns = -1;  // ... to this one
  int64_t frames = -1;       // stop after this many pictures; below 0: no limit
  std::string timestamps;    // TSV file, one line per delivered sample
  int videoTrack = 0;        // the track (its number in tarvilo info) to write; 0: the first
  int audioTrack = 0;
  bool realtime = false;  // against the reference clock
  Overwrite overwrite = Overwrite::kAsk;
  bool editLists = false;  // stamp movie time (edit lists applied) for this run
};

// -y and -n, which say whether existing files are replaced (output_file.h).
void AddOverwriteFlags(CLI::App* parser, Overwrite* overwrite);

// A time option ("--start"), read with ParseTime; a value it refuses stops the command line's
// parse.
void AddTimeOption(CLI::App* parser, const std::string& name, int64_t* units100ns,
                   const std::string& description);

// The pixel aspect ratio of track `track` as FFmpeg reads it (the 'pasp' box, else what the
// codec's own data says, as for DV), read into *probe once; false when unknown.
bool PixelAspectOf(const std::string& file, int track, std::optional<MovieProbe>* probe,
                   uint32_t* numerator, uint32_t* denominator);

// Both return the process exit code; errors are one line on stderr.
int RunPlay(const PlayOptions& options);
int RunThumbs(const std::string& file, const std::string& sheetPath, int count,
              Overwrite overwrite);

}  // namespace tarvilo
