// Loading QuickTime.qts into the process and handing its function table to the forwarders.
#pragma once

#include <tuple>
#include <type_traits>

#include "standin/function_table.h"

namespace qtclient {

// The table of the loaded stand-in, or null while none is loaded.
const QuickTimeFunctionTable* LoadedTable();

// Told by a forwarder that found no stand-in loaded, with the call's first argument when it
// is a pointer. Objects must be released while the runtime runs: its last end frees
// whatever is left, which would hide a caller that releases them in the wrong order. So in
// test builds a release of a real object after an end is reported and ends the process.
void CalledWithoutRuntime(const char* name, const void* object);

template <typename... Arguments>
const void* FirstPointer(Arguments... arguments) {
  if constexpr (sizeof...(Arguments) == 0) {
    return nullptr;
  } else {
    const auto first = std::get<0>(std::tuple<Arguments...>(arguments...));
    if constexpr (std::is_pointer_v<decltype(first)>) {
      return reinterpret_cast<const void*>(first);
    } else {
      return nullptr;
    }
  }
}

}  // namespace qtclient
