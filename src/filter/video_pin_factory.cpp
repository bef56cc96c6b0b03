#include <new>

#include "filter/movie_source_filter.h"
#include "filter/pin_factory.h"
#include "video/video_stream_pin.h"

CSourceStream* CreateVideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media media) {
  return new (std::nothrow) VideoStreamPin(status, filter, name, media);
}
