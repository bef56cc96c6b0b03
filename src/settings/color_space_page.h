// The filter's property page: six check boxes, one per row of ColorSpaceTable, that edit
// the stored colour-space choice. Apply stores the choice and, when the filter sits in a
// graph, connects its video pins anew so that they negotiate with it.
#pragma once

#include "platform/dshow.h"

class ColorSpacePage final : public CBasePropertyPage {
 public:
  // The factory's creation function: null and E_OUTOFMEMORY in *status when out of memory.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* status);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  intptr_t OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit ColorSpacePage(LPUNKNOWN outer);
  ~ColorSpacePage() override;

  // The object the frame gave the page (the filter), with a reference; null until OnConnect
  // and after OnDisconnect. Frame thread only.
  IUnknown* filterUnknown = nullptr;
};
