// What the graph manager asks of pins: their lists, directions, peers and owners.
#pragma once

#include <vector>

#include "platform/com_ptr.h"
#include "platform/dshow.h"

namespace tarvilo::graph {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
PIN_DIRECTION DirectionOf(IPin* pin);
ComPtr<IPin> PeerOf(IPin* pin);  // empty when not connected
ComPtr<IBaseFilter> OwnerOf(IPin* pin);
// Breaks every connection of the filter, on both sides.
void DisconnectAllPins(IBaseFilter* filter);
// A filter with a connected input and no connected output.
bool IsRenderer(IBaseFilter* filter);

}  // namespace tarvilo::graph
