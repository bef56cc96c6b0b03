#include <new>

#include "audio/audio_stream_pin.h"
#include "filter/edit_list.h"
#include "filter/movie_source_filter.h"
#include "filter/pin_factory.h"

CSourceStream* CreateAudioStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media media) {
  auto* pin = new (std::nothrow) tarvilo::AudioStreamPin(status, filter, name, media);
  if (pin != nullptr && !pin->Supported()) {
    // A track the pin cannot deliver has no pin: leaving, it takes itself off the pin list.
    delete pin;
    return nullptr;
  }
  if (pin != nullptr && filter->applyEditLists) {
    pin->UseEditList(EditList::Read(media));
  }
  return pin;
}
