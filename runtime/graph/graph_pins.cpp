/*
 * Answers questions about a filter's pins through their COM interfaces; DisconnectAllPins and
 * IsRenderer both work on the list PinsOf collects, which holds its own pins and so stays valid
 * while connections change.
 */
#include "graph_pins.h"

namespace tarvilo::graph {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> enumerator;
  if (FAILED(filter->EnumPins(enumerator.Out())) || !enumerator)
    return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (enumerator->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr)
      break;
    pins.push_back(ComPtr<IPin>::Adopt(pin));
    // Checked after the push, so the list stops at 1025 pins.
    if (pins.size() > 1024)
      break;  // a filter that never ends its list
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  pin->QueryDirection(&direction);
  return direction;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())))
    peer.Reset();
  return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)))
    return {};
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

void DisconnectAllPins(IBaseFilter* filter) {
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    // The peer is fetched first, because ConnectedTo finds it only while the pin is still
    // connected.
    if (ComPtr<IPin> peer = PeerOf(pin.Get()))
      peer->Disconnect();
    pin->Disconnect();
  }
}

bool IsRenderer(IBaseFilter* filter) {
  bool input = false, output = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    // Unconnected pins don't count, so a filter with nothing connected is no renderer.
    if (!PeerOf(pin.Get()))
      continue;
    (DirectionOf(pin.Get()) == PINDIR_INPUT ? input : output) = true;
  }
  return input && !output;
}

}  // namespace tarvilo::graph
