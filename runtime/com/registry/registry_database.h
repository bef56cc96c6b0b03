// The registry's storage: one SQLite file shared by every process of the user.
//
// Keys form a tree of rows (the three roots are rows 1 to 3); values belong to a key. Names
// are kept as given (UTF-8) beside a folded copy that lookups compare, so names are
// case-insensitive and case-preserving. Every statement binds its parameters; every write is
// one transaction. The class is not thread-safe: RegistryKeys serialises all calls.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../registry_location.h"
#include "platform/win32.h"

namespace tarvilo::runtime {

using KeyId = int64_t;

constexpr KeyId kClassesRootId = 1;
constexpr KeyId kCurrentUserId = 2;
constexpr KeyId kLocalMachineId = 3;

struct StoredValue {
  std::string name;
  DWORD type = REG_NONE;
  // For string types: whether the bytes are UTF-16 (written by a wide call) or UTF-8.
  bool wide = false;
  std::vector<uint8_t> data;
};

struct StoredKey {
  KeyId id = 0;
  std::string name;
  int64_t modifiedUnixSeconds = 0;
};

// The folded form used to compare names.
std::string FoldName(std::string_view name);

class RegistryDatabase {
 public:
  RegistryDatabase() = default;
  ~RegistryDatabase();
  RegistryDatabase(const RegistryDatabase&) = delete;
  RegistryDatabase& operator=(const RegistryDatabase&) = delete;

  // Opens (or, for a write, creates) the file named now. Changes the generation when the file
  // named differs from the one open, which invalidates keys opened in the old one.
  // ERROR_FILE_NOT_FOUND from a read means "no registry yet": every key but the roots is absent.
  [[nodiscard]] LONG Prepare(bool forWrite);
  uint64_t generation() const { return generation_; }

  // A write transaction (the file's write lock taken at once), a read transaction (one state
  // of the file for every read until Commit), and savepoints inside either.
  [[nodiscard]] LONG Begin();
  [[nodiscard]] LONG BeginRead();
  [[nodiscard]] LONG Commit();
  void Rollback();
  bool InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
  [[nodiscard]] LONG Savepoint();
  // Keeps (keep) or undoes what was written since the last Savepoint.
  void EndSavepoint(bool keep);

  // Reads. ERROR_FILE_NOT_FOUND when absent.
  [[nodiscard]] LONG KeyExists(KeyId id);
  [[nodiscard]] LONG FindChild(KeyId parent, std::string_view name, KeyId* child);
  [[nodiscard]] LONG HasChildren(KeyId id, bool* any);
  [[nodiscard]] LONG ChildAt(KeyId parent, DWORD index, StoredKey* child);
  [[nodiscard]] LONG ReadValue(KeyId key, std::string_view name, StoredValue* value);
  [[nodiscard]] LONG ValueAt(KeyId key, DWORD index, StoredValue* value);
  [[nodiscard]] LONG KeyName(KeyId id, std::string* name);

  // Writes: inside Begin/Commit.
  [[nodiscard]] LONG InsertChild(KeyId parent, std::string_view name, KeyId* child);
  [[nodiscard]] LONG WriteValue(KeyId key, const StoredValue& value);
  [[nodiscard]] LONG DeleteValue(KeyId key, std::string_view name);
  [[nodiscard]] LONG DeleteKey(KeyId id);

 private:
  struct Statement;
  void Close();
  [[nodiscard]] LONG CreateFile(const std::string& path);
  [[nodiscard]] LONG Connect(const std::string& path, bool forWrite);
  [[nodiscard]] LONG CheckSchema(bool forWrite);
  [[nodiscard]] LONG CreateSchema();
  [[nodiscard]] LONG Touch(KeyId id);
  [[nodiscard]] LONG Exec(const char* sql, bool writing);
  [[nodiscard]] LONG Version(int64_t* version);
  LONG Failure(int code, bool writing) const;

  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;  // by the text's address
  // The last listing read, valid while the file's version is unchanged.
  template <typename Item>
  struct Listing {
    KeyId key = 0;
    int64_t version = -1;
    std::vector<Item> items;
  };
  Listing<StoredKey> childList_;
  Listing<StoredValue> valueList_;
  int64_t ownWrites_ = 0;
  std::string openPath_;
  bool schemaReady_ = false;
  uint64_t generation_ = 1;
};

}  // namespace tarvilo::runtime
