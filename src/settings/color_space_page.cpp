#include "settings/color_space_page.h"

#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_ptr.h"
#include "resources/resource_ids.h"
#include "settings/color_space_prefs.h"
#include "settings/color_space_table.h"

namespace {

using tarvilo::ComPtr;

constexpr char kErrorCaption[] = "Error";
constexpr char kReconnectFailed[] = "Failed to reconnect the pin.";
// The name the filter gives every pin it makes for a video track.
constexpr WCHAR kVideoPinName[] = OLESTR("Video");
// Filters that graph building may have put between a video pin and its renderer, and that
// would otherwise keep an old colour space in the path.
constexpr WCHAR kColorSpaceConverterName[] = OLESTR("Color Space Converter");
constexpr WCHAR kAviDecompressorName[] = OLESTR("AVI Decompressor");

void ShowReconnectFailed() {
  MessageBoxA(nullptr, kReconnectFailed, kErrorCaption, MB_ICONERROR);
}

bool IsVideoPin(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info)))
    return false;
  if (info.pFilter != nullptr)
    info.pFilter->Release();
  return info.dir == PINDIR_OUTPUT &&
         std::char_traits<WCHAR>::compare(info.achName, kVideoPinName, std::size(kVideoPinName)) ==
             0;
}

std::vector<ComPtr<IPin>> VideoPins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> all;
  if (FAILED(filter->EnumPins(all.Out())) || !all)
    return pins;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (all->Next(1, pin.Out(), &fetched) != S_OK || fetched != 1 || !pin)
      break;
    if (IsVideoPin(pin.Get()))
      pins.push_back(std::move(pin));
  }
  return pins;
}

void RemoveConverters(IGraphBuilder* graph) {
  for (const WCHAR* name : {kColorSpaceConverterName, kAviDecompressorName}) {
    ComPtr<IBaseFilter> converter;
    if (SUCCEEDED(graph->FindFilterByName(name, converter.Out())) && converter)
      graph->RemoveFilter(converter.Get());
  }
}

// One video pin's connection while it is taken apart: the output side and its peer.
struct Connection {
  ComPtr<IPin> output;
  ComPtr<IPin> input;
};

// Takes the pin's connection apart. False (the pin keeps whatever is left) when the pin is
// not connected, does not tell its direction, or the graph refuses a disconnection.
bool Disconnect(IGraphBuilder* graph, ComPtr<IPin> pin, Connection* connection) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(peer.Out())) || !peer)
    return false;
  PIN_DIRECTION direction{};
  if (FAILED(pin->QueryDirection(&direction)))
    return false;
  if (direction == PINDIR_INPUT)
    std::swap(pin, peer);
  if (FAILED(graph->Disconnect(pin.Get())) || FAILED(graph->Disconnect(peer.Get())))
    return false;
  connection->output = std::move(pin);
  connection->input = std::move(peer);
  return true;
}

// Connects every video pin of the filter anew, so that each negotiates with the stored
// choice. Only a filter in a graph has anything to reconnect; a pin whose reconnection fails
// is reported, and what was done for it stays done.
void ReconnectVideoPins(IUnknown* filterUnknown) {
  if (filterUnknown == nullptr)
    return;
  ComPtr<IBaseFilter> filter;
  if (FAILED(filterUnknown->QueryInterface(IID_IBaseFilter, filter.OutVoid())) || !filter)
    return;
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info)))
    return;
  ComPtr<IFilterGraph> graph;
  *graph.Out() = info.pGraph;  // QueryFilterInfo added the reference
  if (!graph)
    return;
  std::vector<ComPtr<IPin>> pins = VideoPins(filter.Get());
  if (pins.empty())
    return;  // the choice concerns video pins only
  ComPtr<IFilterGraph2> graph2;
  ComPtr<IGraphBuilder> builder;
  if (FAILED(graph->QueryInterface(IID_IFilterGraph2, graph2.OutVoid())) || !graph2 ||
      FAILED(graph->QueryInterface(IID_IGraphBuilder, builder.OutVoid())) || !builder) {
    ShowReconnectFailed();
    return;
  }
  // Every pin is taken apart before the converters go, so that removing one pin's converter
  // never takes a connection of a pin not yet handled.
  std::vector<Connection> open;
  for (ComPtr<IPin>& pin : pins) {
    Connection connection;
    if (Disconnect(builder.Get(), std::move(pin), &connection))
      open.push_back(std::move(connection));
    else
      ShowReconnectFailed();
  }
  if (open.empty())
    return;
  RemoveConverters(builder.Get());
  for (Connection& connection : open) {
    if (FAILED(builder->Render(connection.output.Get())))
      ShowReconnectFailed();
  }
}

}  // namespace

CUnknown* WINAPI ColorSpacePage::CreateInstance(LPUNKNOWN outer, HRESULT* status) {
  auto* page = new (std::nothrow) ColorSpacePage(outer);
  if (page == nullptr && status != nullptr)
    *status = E_OUTOFMEMORY;
  return page;
}

ColorSpacePage::ColorSpacePage(LPUNKNOWN outer)
    : CBasePropertyPage(nullptr, outer, kColorSpaceDialogId, kColorSpaceTitleStringId) {
  EnsureModuleResources();
}

ColorSpacePage::~ColorSpacePage() {
  OnDisconnect();
}

HRESULT ColorSpacePage::OnConnect(IUnknown* object) {
  if (object == nullptr)
    return E_POINTER;
  object->AddRef();
  if (filterUnknown != nullptr)
    filterUnknown->Release();
  filterUnknown = object;
  return S_OK;
}

HRESULT ColorSpacePage::OnDisconnect() {
  if (filterUnknown != nullptr) {
    filterUnknown->Release();
    filterUnknown = nullptr;
  }
  return S_OK;
}

intptr_t ColorSpacePage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      for (ColorSpaceRecord& row : ColorSpaceTable())
        row.checkBox = GetDlgItem(window, row.controlId);
      ColorSpaceList stored;
      ColorSpacePrefs::ReadColorSpaces(stored);
      for (const ColorSpaceRecord& row : ColorSpaceTable()) {
        for (const GUID& subtype : stored) {
          if (subtype == row.subtype) {
            SendMessageW(row.checkBox, BM_SETCHECK, BST_CHECKED, 0);
            break;
          }
        }
      }
      return 1;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        m_bDirty = TRUE;
        if (m_pPageSite != nullptr)
          m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      }
      return 1;
    default:
      return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }
}

HRESULT ColorSpacePage::OnApplyChanges() {
  ColorSpaceList chosen;
  for (const ColorSpaceRecord& row : ColorSpaceTable()) {
    if (SendMessageW(row.checkBox, BM_GETCHECK, 0, 0) == static_cast<LRESULT>(BST_CHECKED))
      chosen.push_back(row.subtype);
  }
  ColorSpacePrefs::WriteColorSpaces(chosen);
  m_bDirty = FALSE;
  ReconnectVideoPins(filterUnknown);
  return S_OK;
}
