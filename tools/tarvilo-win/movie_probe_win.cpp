// The movie probe of the Windows host: it is built without FFmpeg, so it knows nothing beyond
// what the filter reads (empty objects, as for a file FFmpeg cannot read).
#include "movie_probe.h"

namespace tarvilo {

MovieProbe ProbeMovie(const std::string&) {
  return {};
}

}  // namespace tarvilo
