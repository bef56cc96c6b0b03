// The filter mapper (CLSID_FilterMapper2): registered filters with their merit, pins and
// media types, kept in the registry (the layout is described in graph_api.h), plus the
// graph library's own renderers, which are always known.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow.h"

namespace tarvilo::graph {

struct RegisteredPin {
  std::u16string name;
  bool rendered = false, output = false, zero = false, many = false;
  std::vector<std::pair<GUID, GUID>> types;  // major, sub; GUID_NULL is a wildcard
};

struct RegisteredFilter {
  CLSID clsid{};
  std::u16string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// Every registered filter, the built-in renderers included, in order of decreasing merit,
// read from one state of the registry.
TARVILO_API std::vector<RegisteredFilter> ReadRegisteredFilters();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class FilterMapper final : public CUnknown, public IFilterMapper2 {
 public:
  explicit FilterMapper(LPUNKNOWN outer);
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override;
  HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override;
  HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                         LPCOLESTR instance, const REGFILTER2* filterData) override;
  HRESULT EnumMatchingFilters(IEnumMoniker** monikers, DWORD flags, BOOL exactMatch,
                              DWORD minimumMerit, BOOL inputNeeded, DWORD inputTypeCount,
                              const GUID* inputTypes, const REGPINMEDIUM* inputMedium,
                              const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
                              DWORD outputTypeCount, const GUID* outputTypes,
                              const REGPINMEDIUM* outputMedium,
                              const CLSID* outputCategory) override;
};
#pragma GCC diagnostic pop

}  // namespace tarvilo::graph
