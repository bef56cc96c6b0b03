// Configure: the filter's property pages in a frame of their own, for a filter object that
// belongs to no graph, so that the colour-space choice can be changed without one.
#include "filter/guids.h"
#include "platform/dshow.h"

TARVILO_EXPORT void Configure(HWND owner, DWORD, DWORD, DWORD) {
  const HRESULT started = CoInitialize(nullptr);
  IFileSourceFilter* filter = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_TarviloSource, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IFileSourceFilter, reinterpret_cast<void**>(&filter))) &&
      filter != nullptr) {
    ISpecifyPropertyPages* specify = nullptr;
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages,
                                         reinterpret_cast<void**>(&specify))) &&
        specify != nullptr &&
        SUCCEEDED(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))) &&
        unknown != nullptr) {
      CAUUID pages{};
      if (SUCCEEDED(specify->GetPages(&pages))) {
        const HRESULT shown = OleCreatePropertyFrame(owner, 0, 0, OLESTR("Tarvilo"), 1, &unknown,
                                                     pages.cElems, pages.pElems, 0, 0, nullptr);
        if (shown != S_OK)
          MessageBoxA(owner, "Failed to display the property page.", "Error", MB_ICONERROR);
        CoTaskMemFree(pages.pElems);
      }
    }
    if (unknown != nullptr)
      unknown->Release();
    if (specify != nullptr)
      specify->Release();
    filter->Release();
  }
  if (SUCCEEDED(started))
    CoUninitialize();
}
