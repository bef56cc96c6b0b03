// Open keys: the handle table, access checks and path walks over the registry database.
#include "registry_keys.h"

#include <mutex>
#include <unordered_map>

#include "../registry_transaction.h"
#include "../unicode.h"
#include "registry_database.h"

namespace tarvilo::runtime {
namespace {

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

struct OpenKey {
  KeyId id = 0;
  REGSAM access = 0;
  uint64_t generation = 0;
};

// Everything below is guarded by registryLock: the database connection, the handle table,
// the open transaction scopes. Recursive, as a RegistryTransaction holds it for its life.
std::recursive_mutex registryLock;
RegistryDatabase database;
std::unordered_map<uintptr_t, OpenKey> openKeys;
uintptr_t nextKeyHandle = 0x40000;
// The RegistryTransaction scopes open on the thread that holds registryLock, and whether the
// outermost one began a transaction of the file.
int scopeDepth = 0;
bool scopeBegun = false;

REGSAM NormaliseAccess(REGSAM access) {
  REGSAM rights = access & KEY_ALL_ACCESS;
  if (access & (kGenericRead | kGenericExecute)) {
    rights |= KEY_READ;
  }
  if (access & kGenericWrite) {
    rights |= KEY_WRITE;
  }
  if (access & (kGenericAll | kMaximumAllowed)) {
    rights |= KEY_ALL_ACCESS;
  }
  return rights;
}

KeyId RootId(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) {
    return kClassesRootId;
  }
  if (key == HKEY_CURRENT_USER) {
    return kCurrentUserId;
  }
  if (key == HKEY_LOCAL_MACHINE) {
    return kLocalMachineId;
  }
  return 0;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) != 0x80) {
      units += byte >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

// Splits "a\b\c" into its names. A single trailing backslash is allowed; a leading one or an
// empty name inside the path is refused.
LONG SplitPath(std::string_view path, std::vector<std::string_view>* names) {
  if (!path.empty() && path.back() == '\\') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return ERROR_SUCCESS;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end - start);
    if (name.empty()) {
      return ERROR_BAD_PATHNAME;
    }
    if (Utf16Length(name) > kMostKeyNameChars) {
      return ERROR_INVALID_PARAMETER;
    }
    names->push_back(name);
    if (names->size() > kMostKeyDepth) {
      return ERROR_INVALID_PARAMETER;
    }
    if (end == std::string_view::npos) {
      return ERROR_SUCCESS;
    }
    start = end + 1;
  }
}

// Finds the open key behind a handle and checks that it still exists. Caller holds the lock
// and has prepared the database when ready is ERROR_SUCCESS.
LONG Resolve(HKEY key, LONG ready, OpenKey* out) {
  if (const KeyId root = RootId(key); root != 0) {
    *out = {root, KEY_ALL_ACCESS, database.generation()};
    return ERROR_SUCCESS;
  }
  auto it = openKeys.find(reinterpret_cast<uintptr_t>(key));
  if (it == openKeys.end()) {
    return ERROR_INVALID_HANDLE;
  }
  *out = it->second;
  if (out->generation != database.generation()) {
    return ERROR_KEY_DELETED;  // opened in another registry file
  }
  if (ready == ERROR_FILE_NOT_FOUND) {
    return ERROR_KEY_DELETED;  // the file is gone
  }
  if (ready != ERROR_SUCCESS) {
    return ready;
  }
  const LONG exists = database.KeyExists(out->id);
  return exists == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : exists;
}

HKEY Publish(const OpenKey& key) {
  const uintptr_t value = nextKeyHandle;
  nextKeyHandle += 4;
  openKeys.emplace(value, key);
  return reinterpret_cast<HKEY>(value);
}

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Strings are kept in the flavour they were written in and converted for the other one.
std::vector<uint8_t> InFlavour(const StoredValue& stored, bool wide) {
  if (!IsStringType(stored.type) || stored.wide == wide) {
    return stored.data;
  }
  if (stored.wide) {
    std::u16string units(stored.data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(stored.data[2 * i] | (stored.data[2 * i + 1] << 8));
    }
    const std::string text = Utf16ToUtf8(units, false).value_or(std::string());
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  const std::string_view text(reinterpret_cast<const char*>(stored.data.data()),
                              stored.data.size());
  const std::u16string units = Utf8ToUtf16(text, false).value_or(std::u16string());
  std::vector<uint8_t> bytes(units.size() * 2);
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return bytes;
}

// Walks names below start, creating what is missing when create is set.
LONG Walk(KeyId start, const std::vector<std::string_view>& names, bool create, bool mayCreate,
          KeyId* found, bool* created) {
  KeyId current = start;
  *created = false;
  for (const std::string_view name : names) {
    KeyId child = 0;
    LONG status = database.FindChild(current, name, &child);
    if (status == ERROR_FILE_NOT_FOUND && create) {
      if (!mayCreate) {
        return ERROR_ACCESS_DENIED;
      }
      status = database.InsertChild(current, name, &child);
      *created = true;
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
    current = child;
  }
  *found = current;
  return ERROR_SUCCESS;
}

// Runs a write as one transaction; body returns the call's status. Inside a scope's
// transaction, a savepoint keeps the call whole.
template <typename Body>
LONG InTransaction(Body&& body) {
  if (scopeBegun) {
    // A failure that made the file end the scope's transaction ends the scope's writes too:
    // on their own they would be committed one by one.
    if (!database.InTransaction()) {
      return ERROR_CANTWRITE;
    }
    if (const LONG status = database.Savepoint(); status != ERROR_SUCCESS) {
      return status;
    }
    const LONG status = body();
    database.EndSavepoint(status == ERROR_SUCCESS);
    return status;
  }
  if (const LONG status = database.Begin(); status != ERROR_SUCCESS) {
    return status;
  }
  const LONG status = body();
  if (status != ERROR_SUCCESS) {
    database.Rollback();
    return status;
  }
  return database.Commit();
}

}  // namespace

RegistryTransaction::RegistryTransaction(Kind kind) {
  registryLock.lock();
  outermost_ = scopeDepth++ == 0;
  if (!outermost_) {
    return;
  }
  const bool write = kind == Kind::kWrite;
  LONG status = database.Prepare(write);
  if (status == ERROR_FILE_NOT_FOUND && !write) {
    return;  // no registry yet: the scope's reads find nothing, as single calls do
  }
  if (status == ERROR_SUCCESS) {
    status = write ? database.Begin() : database.BeginRead();
  }
  status_ = status;
  scopeBegun = status == ERROR_SUCCESS;
}

RegistryTransaction::~RegistryTransaction() {
  if (outermost_ && scopeBegun) {
    database.Rollback();
    scopeBegun = false;
  }
  --scopeDepth;
  registryLock.unlock();
}

LONG RegistryTransaction::Commit() {
  if (!outermost_ || finished_) {
    return status_;
  }
  finished_ = true;
  if (!scopeBegun) {
    return status_;
  }
  scopeBegun = false;
  status_ = database.Commit();
  return status_;
}

LONG RegistryOpen(HKEY base, std::string_view subKey, REGSAM access, bool create, HKEY* result,
                  DWORD* disposition) {
  if (result == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<std::string_view> names;
  if (const LONG status = SplitPath(subKey, &names); status != ERROR_SUCCESS) {
    return status;
  }
  std::lock_guard lock(registryLock);
  OpenKey parent;
  const bool writes = create && !names.empty();
  const LONG ready = database.Prepare(writes);
  if (const LONG status = Resolve(base, ready, &parent); status != ERROR_SUCCESS) {
    return status;
  }
  if (names.empty()) {
    // The key itself, through a handle of its own (roots stay roots).
    *result =
        RootId(base) != 0 ? base : Publish({parent.id, NormaliseAccess(access), parent.generation});
    if (disposition != nullptr) {
      *disposition = REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
  }
  if (ready == ERROR_FILE_NOT_FOUND) {
    return ERROR_FILE_NOT_FOUND;  // nothing below the roots exists yet
  }
  if (ready != ERROR_SUCCESS) {
    return ready;
  }
  KeyId found = 0;
  bool created = false;
  LONG status;
  if (writes) {
    const bool mayCreate = (parent.access & KEY_CREATE_SUB_KEY) != 0;
    status =
        InTransaction([&] { return Walk(parent.id, names, true, mayCreate, &found, &created); });
  } else {
    status = Walk(parent.id, names, false, false, &found, &created);
  }
  if (status != ERROR_SUCCESS) {
    return status;
  }
  *result = Publish({found, NormaliseAccess(access), database.generation()});
  if (disposition != nullptr) {
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return ERROR_SUCCESS;
}

LONG RegistryClose(HKEY key) {
  if (RootId(key) != 0) {
    return ERROR_SUCCESS;
  }
  std::lock_guard lock(registryLock);
  return openKeys.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? ERROR_SUCCESS
                                                               : ERROR_INVALID_HANDLE;
}

// The common start of every call on an open key: the database prepared (made on a write),
// the handle resolved, the access right checked. Where no registry file exists yet, the call
// answers `whenNoFile`. Caller holds the lock.
static LONG OpenForAccess(HKEY key, REGSAM needed, bool write, LONG whenNoFile, OpenKey* open) {
  const LONG ready = database.Prepare(write);
  if (const LONG status = Resolve(key, ready, open); status != ERROR_SUCCESS) {
    return status;
  }
  if ((open->access & needed) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  return ready == ERROR_FILE_NOT_FOUND ? whenNoFile : ready;
}

LONG RegistryQueryValue(HKEY key, std::string_view name, bool wide, ValueRead* value) {
  std::lock_guard lock(registryLock);
  OpenKey open;
  // No registry yet: no value either.
  if (const LONG status = OpenForAccess(key, KEY_QUERY_VALUE, false, ERROR_FILE_NOT_FOUND, &open);
      status != ERROR_SUCCESS) {
    return status;
  }
  StoredValue stored;
  if (const LONG status = database.ReadValue(open.id, name, &stored); status != ERROR_SUCCESS) {
    return status;
  }
  value->name = std::move(stored.name);
  value->type = stored.type;
  value->data = InFlavour(stored, wide);
  return ERROR_SUCCESS;
}

LONG RegistrySetValue(HKEY key, std::string_view name, DWORD type, bool wide, const BYTE* data,
                      DWORD bytes) {
  if (Utf16Length(name) > kMostValueNameChars || bytes > kMostValueBytes ||
      (data == nullptr && bytes != 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::lock_guard lock(registryLock);
  OpenKey open;
  if (const LONG status = OpenForAccess(key, KEY_SET_VALUE, true, ERROR_FILE_NOT_FOUND, &open);
      status != ERROR_SUCCESS) {
    return status;
  }
  StoredValue stored;
  stored.name = std::string(name);
  stored.type = type;
  stored.wide = wide && IsStringType(type);
  if (bytes != 0) {
    stored.data.assign(data, data + bytes);
  }
  return InTransaction([&] {
    // Another process may have deleted the key since it was resolved.
    const LONG exists = database.KeyExists(open.id);
    if (exists != ERROR_SUCCESS) {
      return exists == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : exists;
    }
    return database.WriteValue(open.id, stored);
  });
}

LONG RegistryDeleteValue(HKEY key, std::string_view name) {
  std::lock_guard lock(registryLock);
  OpenKey open;
  if (const LONG status = OpenForAccess(key, KEY_SET_VALUE, false, ERROR_FILE_NOT_FOUND, &open);
      status != ERROR_SUCCESS) {
    return status;
  }
  return InTransaction([&] { return database.DeleteValue(open.id, name); });
}

LONG RegistryDeleteKey(HKEY base, std::string_view subKey) {
  std::vector<std::string_view> names;
  if (const LONG status = SplitPath(subKey, &names); status != ERROR_SUCCESS) {
    return status;
  }
  std::lock_guard lock(registryLock);
  OpenKey parent;
  const LONG ready = database.Prepare(false);
  if (const LONG status = Resolve(base, ready, &parent); status != ERROR_SUCCESS) {
    return status;
  }
  // Deleting is a write: a key opened for reading only cannot delete below itself.
  if ((parent.access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kDelete)) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  if (names.empty() && RootId(base) != 0) {
    return ERROR_ACCESS_DENIED;  // a root is not deleted
  }
  if (ready != ERROR_SUCCESS) {
    return ready;
  }
  return InTransaction([&] {
    KeyId target = 0;
    bool created = false;
    if (const LONG status = Walk(parent.id, names, false, false, &target, &created);
        status != ERROR_SUCCESS) {
      return status;
    }
    bool hasChildren = false;
    if (const LONG status = database.HasChildren(target, &hasChildren); status != ERROR_SUCCESS) {
      return status;
    }
    if (hasChildren) {
      return ERROR_ACCESS_DENIED;
    }
    return database.DeleteKey(target);
  });
}

LONG RegistryEnumKey(HKEY key, DWORD index, KeyRead* subKey) {
  std::lock_guard lock(registryLock);
  OpenKey open;
  if (const LONG status =
          OpenForAccess(key, KEY_ENUMERATE_SUB_KEYS, false, ERROR_NO_MORE_ITEMS, &open);
      status != ERROR_SUCCESS) {
    return status;
  }
  StoredKey child;
  if (const LONG status = database.ChildAt(open.id, index, &child); status != ERROR_SUCCESS) {
    return status;
  }
  subKey->name = std::move(child.name);
  subKey->modifiedUnixSeconds = child.modifiedUnixSeconds;
  return ERROR_SUCCESS;
}

LONG RegistryEnumValue(HKEY key, DWORD index, bool wide, ValueRead* value) {
  std::lock_guard lock(registryLock);
  OpenKey open;
  if (const LONG status = OpenForAccess(key, KEY_QUERY_VALUE, false, ERROR_NO_MORE_ITEMS, &open);
      status != ERROR_SUCCESS) {
    return status;
  }
  StoredValue stored;
  if (const LONG status = database.ValueAt(open.id, index, &stored); status != ERROR_SUCCESS) {
    return status;
  }
  value->name = std::move(stored.name);
  value->type = stored.type;
  value->data = InFlavour(stored, wide);
  return ERROR_SUCCESS;
}

}  // namespace tarvilo::runtime
