// The QuickTime entry points of the runtime library: each forwards through the table that
// InitializeQTML took from QuickTime.qts. While none is loaded a call does nothing and
// answers qtmlUninitialized, 0 or null; a call the loaded stand-in lacks answers unimpErr.
#include <type_traits>

#include "client/qtml_loader.h"

namespace {

template <typename R>
R NotAvailable(OSErr error) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, OSErr>) {
    return error;
  } else {
    return R{};
  }
}

}  // namespace

#define QT_FUNCTION(returnType, name, parameters, arguments)                   \
  extern "C" TARVILO_API returnType name parameters {                          \
    const QuickTimeFunctionTable* table = qtclient::LoadedTable();             \
    if (table == nullptr) {                                                    \
      qtclient::CalledWithoutRuntime(#name, qtclient::FirstPointer arguments); \
      return NotAvailable<returnType>(qtmlUninitialized);                      \
    }                                                                          \
    if (table->name == nullptr)                                                \
      return NotAvailable<returnType>(unimpErr);                               \
    return table->name arguments;                                              \
  }
#define QT_RUNTIME_FUNCTION(returnType, name, parameters, arguments)
#include "standin/functions.def"
#undef QT_RUNTIME_FUNCTION
#undef QT_FUNCTION
