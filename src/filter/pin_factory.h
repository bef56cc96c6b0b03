// How the filter's track walk makes its output pins. One function per kind of track, so that
// the filter does not depend on the pins' classes, and the pins' own files decide how they are
// built. Both are called by MovieSourceFilter::Load on the graph's thread, in track order.
#pragma once

#include "platform/dshow.h"
#include "platform/quicktime.h"

class MovieSourceFilter;

// Constructs the output pin for one 'vide' track of filter->movie. The pin adds itself to the
// filter's pin list in its constructor and stays there whatever its constructor writes to
// *status (the filter never examines it). Returns the pin, or null when the pin object could
// not be allocated (the track then has no pin). Never throws.
CSourceStream* CreateVideoStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media media);

// Constructs the output pin for one 'soun' track. A pin that cannot deliver its track (its
// `supported` flag is clear) is destroyed here before returning, which takes it out of the
// pin list again; the result is then null, as it is when the pin could not be allocated.
// Otherwise the pin stays in the list and is returned. Never throws.
CSourceStream* CreateAudioStreamPin(HRESULT* status, MovieSourceFilter* filter, LPCWSTR name,
                                    Media media);
