// Several registry calls as one transaction of the registry file, for the runtime's own
// libraries (the filter mapper writes a filter's entry as many keys and values).
#pragma once

#include "platform/win32.h"

namespace tarvilo::runtime {

// From construction until Commit (or destruction, which rolls back), the registry calls of
// this thread are one transaction: other processes see all of a writing scope's changes or
// none, and a reading scope sees one state of the file throughout. Each call inside stays
// whole on its own (a failed call leaves nothing behind). Other threads of the process wait
// for the scope to end, so a scope makes registry calls only. Scopes nest; only the
// outermost one commits.
class TARVILO_API RegistryTransaction {
 public:
  enum class Kind { kRead, kWrite };
  explicit RegistryTransaction(Kind kind);
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // Why the transaction could not begin (ERROR_BUSY when another process kept the file
  // locked too long); ERROR_SUCCESS once begun. A reading scope over a registry that does
  // not exist yet begins nothing and answers ERROR_SUCCESS: its calls find nothing.
  LONG status() const { return status_; }
  // Makes a writing scope's changes visible; a no-op for a nested scope.
  [[nodiscard]] LONG Commit();

 private:
  LONG status_ = ERROR_SUCCESS;
  bool outermost_ = false;
  bool finished_ = false;
};

}  // namespace tarvilo::runtime
