// Module resources: each loaded module hands over one table, found again by the instance of
// the module that holds it. Templates and strings are read from the table by id.
#include <algorithm>
#include <map>
#include <mutex>

#include "../com/module_info.h"
#include "resources.h"

namespace tarvilo::ui {
namespace {

// Maps a module's instance to the resource table it registered, and finds dialogs and strings in
// that table. Registration checks the whole table once, so the lookups can walk its arrays without
// null checks. The map holds plain pointers: a table has to stay in memory and unchanged until it
// is revoked. The lock covers the map only; a table is read after the lock is released.
std::mutex tableLock;
// Keyed by the instance of the module that holds the table; guarded by tableLock.
std::map<HINSTANCE, const ModuleResources*>& Tables() {
  // Built on first use, so a module can register while static objects elsewhere are still being
  // constructed.
  static std::map<HINSTANCE, const ModuleResources*> tables;
  return tables;
}

bool WellFormed(const DialogResource& dialog) {
  // A null array is fine as long as its count is zero.
  if (dialog.cDlgItems > 0 && dialog.items == nullptr)
    return false;
  for (WORD i = 0; i < dialog.cDlgItems; ++i) {
    if (dialog.items[i].windowClass == nullptr || dialog.items[i].title == nullptr)
      return false;
  }
  return dialog.title != nullptr && dialog.typeface != nullptr;
}

bool WellFormed(const ModuleResources& table) {
  if ((table.dialogCount > 0 && table.dialogs == nullptr) ||
      (table.stringCount > 0 && table.strings == nullptr))
    return false;
  for (WORD i = 0; i < table.dialogCount; ++i) {
    if (!WellFormed(table.dialogs[i]))
      return false;
  }
  for (WORD i = 0; i < table.stringCount; ++i) {
    if (table.strings[i].text == nullptr)
      return false;
  }
  if (const VersionResource* version = table.version) {
    if (version->stringCount > 0 && version->strings == nullptr)
      return false;
    for (WORD i = 0; i < version->stringCount; ++i) {
      if (version->strings[i].key == nullptr || version->strings[i].value == nullptr)
        return false;
    }
  }
  return true;
}

// The running program's own instance, for callers that pass none.
HINSTANCE ProgramInstance() {
  const std::string program = runtime::ModulePath(nullptr);
  // The caller holds tableLock. Only registered modules are searched; without a match the result
  // is null, which is never a key, so the lookup in FindResources misses too.
  for (const auto& [instance, table] : Tables()) {
    if (runtime::ModulePath(instance) == program)
      return instance;
  }
  return nullptr;
}

}  // namespace

const ModuleResources* FindResources(HINSTANCE instance) {
  std::lock_guard lock(tableLock);
  if (instance == nullptr)
    instance = ProgramInstance();
  auto it = Tables().find(instance);
  return it == Tables().end() ? nullptr : it->second;
}

const DialogResource* FindDialog(HINSTANCE instance, LPCWSTR name) {
  const ModuleResources* table = FindResources(instance);
  // Templates are named by number only.
  if (table == nullptr || name == nullptr || !IS_INTRESOURCE(name))
    return nullptr;
  // The check above lets through only values that fit in 16 bits, so the cast loses nothing.
  const auto id = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
  for (WORD i = 0; i < table->dialogCount; ++i) {
    if (table->dialogs[i].resourceId == id)
      return &table->dialogs[i];
  }
  return nullptr;
}

}  // namespace tarvilo::ui

extern "C" {

TARVILO_API BOOL TarviloRegisterModuleResources(const ModuleResources* resources) {
  if (resources == nullptr || !tarvilo::ui::WellFormed(*resources))
    return FALSE;
  // The module is found from the address of the table, so the table must lie in the module's own
  // image, not on the heap.
  HINSTANCE instance = tarvilo::runtime::ModuleInstanceOf(resources);
  if (instance == nullptr)
    return FALSE;
  std::lock_guard lock(tarvilo::ui::tableLock);
  // emplace does not replace: a second table for the same instance returns FALSE and the first one
  // stays.
  return tarvilo::ui::Tables().emplace(instance, resources).second ? TRUE : FALSE;
}

TARVILO_API void TarviloRevokeModuleResources(const ModuleResources* resources) {
  std::lock_guard lock(tarvilo::ui::tableLock);
  auto& tables = tarvilo::ui::Tables();
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    // Matched by table, not by instance, so revoking a table that was refused removes nothing.
    if (it->second == resources) {
      tables.erase(it);
      return;
    }
  }
}

TARVILO_API const ModuleResources* TarviloFindModuleResources(HINSTANCE instance) {
  return tarvilo::ui::FindResources(instance);
}

TARVILO_API int LoadStringW(HINSTANCE instance, UINT id, LPWSTR text, int capacity) {
  if (text == nullptr || capacity <= 0)
    return 0;
  text[0] = 0;
  const ModuleResources* table = tarvilo::ui::FindResources(instance);
  if (table == nullptr)
    return 0;
  for (WORD i = 0; i < table->stringCount; ++i) {
    if (table->strings[i].id != id)
      continue;
    const std::u16string_view source(table->strings[i].text);
    // Leaves room for the terminator: "Hello" with capacity 4 stores "Hel" and returns 3. Capacity
    // 1 stores only the terminator and returns 0.
    const size_t units = std::min(source.size(), static_cast<size_t>(capacity - 1));
    std::copy_n(source.data(), units, text);
    text[units] = 0;
    return static_cast<int>(units);
  }
  return 0;
}
}
