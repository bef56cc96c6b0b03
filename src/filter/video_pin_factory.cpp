#include <new>

#include "filter/movie_source_filter.h"
#include "filter/pin_factory.h"
#include "filter/placeholder_pin.h"

CSourceStream* CreateVideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media /*media*/) {
  return new (std::nothrow) PlaceholderPin(status, filter, name);
}
