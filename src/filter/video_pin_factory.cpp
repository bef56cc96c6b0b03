/*
 * Creates the video pin and, when the filter applies edit lists, hands it the one read from the
 * media.
 */
#include <new>

#include "filter/edit_list.h"
#include "filter/movie_source_filter.h"
#include "filter/pin_factory.h"
#include "video/video_stream_pin.h"

CSourceStream* CreateVideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media media) {
  auto* pin = new (std::nothrow) VideoStreamPin(status, filter, name, media);
  // A failed allocation skips the edit list, and null goes back to the caller.
  if (pin != nullptr && filter->applyEditLists) {
    pin->UseEditList(EditList::Read(media));
  }
  return pin;
}
