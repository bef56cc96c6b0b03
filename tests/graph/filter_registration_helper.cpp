// A second process for the filter mapper's tests, on the registry that TARVILO_REGISTRY names:
//   register COUNT   registers the test filter (three pins of four types each) COUNT times
//   read COUNT       reads the registered filters COUNT times; the test filter, once seen,
//                    must be there every time after, and always whole
// Exits 0 when every call succeeded and every entry read was whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "graph/filter_mapper.h"
#include "graph/graph_api.h"

namespace {

// Both commands go by this id: Register stores the entry under it and Read skips entries with any
// other.
const CLSID kFilter = {
    0x7a4e0c15, 0x51b2, 0x4d0e, {0x9c, 0x3e, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66}};
constexpr int kPins = 3, kTypes = 4;

// Numbers each pin and type pair through Data1, so no two are alike: pin 2, type 3 gives 0x1000 +
// 2 * 4 + 3 = 0x100B. Whole computes the same values again, so a type that is lost, swapped or
// stored under another pin is noticed.
GUID Subtype(int pin, int type) {
  GUID subtype = MEDIASUBTYPE_YUY2;
  subtype.Data1 = 0x1000u + static_cast<unsigned>(pin * kTypes + type);
  return subtype;
}

int Register(int count) {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)))) {
    return 2;
  }
  // The pins point into `types` and the types into `subtypes`, so all three arrays must live until
  // the last RegisterFilter call.
  GUID subtypes[kPins][kTypes];
  AMOVIESETUP_MEDIATYPE types[kPins][kTypes];
  AMOVIESETUP_PIN pins[kPins];
  for (int p = 0; p < kPins; ++p) {
    for (int t = 0; t < kTypes; ++t) {
      subtypes[p][t] = Subtype(p, t);
      types[p][t] = {&MEDIATYPE_Video, &subtypes[p][t]};
    }
    // Pin 0 is the input and the rest are outputs, which Whole expects as p != 0.
    pins[p] = {u"Pin", FALSE,   p == 0 ? FALSE : TRUE, FALSE, FALSE, &CLSID_NULL, nullptr,
               kTypes, types[p]};
  }
  REGFILTER2 data{};
  data.dwVersion = 1;
  data.dwMerit = 0x200000;
  data.cPins = kPins;
  data.rgPins = pins;
  for (int i = 0; i < count; ++i) {
    const HRESULT hr = mapper->RegisterFilter(kFilter, u"Registered Again And Again", nullptr,
                                              nullptr, nullptr, &data);
    if (hr != S_OK) {
      std::fprintf(stderr, "registration %d failed: 0x%08X\n", i, static_cast<unsigned>(hr));
      mapper->Release();
      return 3;
    }
  }
  mapper->Release();
  return 0;
}

// Checks an entry against the values Register writes, repeated here as literals, so the two must
// change together. The pin and type counts are compared before anything is indexed, so a short
// entry gives false, not an access past its end.
bool Whole(const tarvilo::graph::RegisteredFilter& filter) {
  if (filter.name != u"Registered Again And Again" || filter.merit != 0x200000 ||
      filter.pins.size() != kPins) {
    return false;
  }
  for (int p = 0; p < kPins; ++p) {
    const auto& pin = filter.pins[p];
    if (pin.name != u"Pin" || pin.output != (p != 0) || pin.types.size() != kTypes) {
      return false;
    }
    for (int t = 0; t < kTypes; ++t) {
      if (pin.types[t].first != MEDIATYPE_Video || pin.types[t].second != Subtype(p, t)) {
        return false;
      }
    }
  }
  return true;
}

int Read(int count) {
  bool seen = false;
  for (int i = 0; i < count; ++i) {
    bool found = false;
    for (const auto& filter : tarvilo::graph::ReadRegisteredFilters()) {
      if (filter.clsid != kFilter) {
        continue;
      }
      found = true;
      if (!Whole(filter)) {
        std::fprintf(stderr, "read %d: a half-written entry (%zu pins)\n", i, filter.pins.size());
        return 4;
      }
    }
    // Absence is an error only after a first sighting, since a reader may start before any writer
    // has registered the filter.
    if (seen && !found) {
      std::fprintf(stderr, "read %d: the entry went missing\n", i);
      return 5;
    }
    seen = seen || found;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 1;
  }
  const std::string command = argv[1];
  const int count = std::atoi(argv[2]);
  CoInitialize(nullptr);
  TarviloRegisterGraphClasses();
  // Stays 1 for an unknown command, as for a wrong number of arguments; 2 to 5 come from Register
  // and Read, so the exit code tells which step failed.
  int result = 1;
  if (command == "register") {
    result = Register(count);
  } else if (command == "read") {
    result = Read(count);
  }
  CoUninitialize();
  return result;
}
