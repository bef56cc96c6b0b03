// The registry's SQLite file: opening, schema, and the statements on keys and values.
#include "registry_database.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace tarvilo::runtime {
namespace {

// How long a call waits for another process's write before it gives up.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;

const char* const kSchema[] = {
    // AUTOINCREMENT: a deleted key's id is never given to a new key, so a handle to a
    // deleted key can never reach its successor.
    "CREATE TABLE IF NOT EXISTS keys ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " modified INTEGER NOT NULL,"
    " UNIQUE (parent, folded))",
    "CREATE TABLE IF NOT EXISTS key_values ("
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " wide INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (key, folded))",
    "INSERT OR IGNORE INTO keys (id, parent, name, folded, modified) VALUES"
    " (1, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root', 0),"
    " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user', 0),"
    " (3, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine', 0)",
    "PRAGMA user_version = 1",
};
static_assert(kSchemaVersion == 1, "the schema text sets user_version 1");

// Called by SQLite while another connection holds a lock it needs: waits a millisecond at a
// time (writes here are short) until kBusyTimeoutMs have passed since the first call for
// this lock. Calls come with the registry's lock held, so one start time serves.
int WaitWhileBusy(void* /*context*/, int attempt) {
  static std::chrono::steady_clock::time_point firstCall;
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) {
    firstCall = now;
  } else if (now - firstCall >= std::chrono::milliseconds(kBusyTimeoutMs)) {
    return 0;
  }
  usleep(1000);
  return 1;
}

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/tmp";
}

// Creates every missing folder above the file, readable by the owner only.
bool MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A statement borrowed from the connection's cache (prepared once per connection, keyed by
// its text) and reset for the next use when the borrower is done.
struct RegistryDatabase::Statement {
  Statement(RegistryDatabase& database, const char* sql) {
    auto cached = database.statements_.find(sql);
    if (cached != database.statements_.end()) {
      handle = cached->second;
      return;
    }
    code = sqlite3_prepare_v2(database.db_, sql, -1, &handle, nullptr);
    if (code == SQLITE_OK) {
      database.statements_.emplace(sql, handle);
    } else {
      sqlite3_finalize(handle);
      handle = nullptr;
    }
  }
  ~Statement() {
    if (handle != nullptr) {
      sqlite3_reset(handle);
      sqlite3_clear_bindings(handle);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return code == SQLITE_OK; }
  void Bind(int index, int64_t value) { Keep(sqlite3_bind_int64(handle, index, value)); }
  void Bind(int index, std::string_view text) {
    Keep(sqlite3_bind_text(handle, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT));
  }
  void BindBlob(int index, const std::vector<uint8_t>& bytes) {
    // A null pointer would bind NULL; an empty value is an empty blob.
    static const uint8_t kNothing = 0;
    Keep(sqlite3_bind_blob(handle, index, bytes.empty() ? &kNothing : bytes.data(),
                           static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (code != SQLITE_OK) {
      return code;
    }
    return sqlite3_step(handle);
  }
  int64_t Int(int column) { return sqlite3_column_int64(handle, column); }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(handle, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(handle, column)));
  }
  std::vector<uint8_t> Blob(int column) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(handle, column));
    const int size = sqlite3_column_bytes(handle, column);
    return bytes == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size);
  }

  sqlite3_stmt* handle = nullptr;
  int code = SQLITE_OK;

 private:
  void Keep(int result) {
    if (code == SQLITE_OK) {
      code = result;
    }
  }
};

std::string FoldName(std::string_view name) {
  // ASCII letters, and the Latin-1 letters in their two-byte UTF-8 form (U+00C0..U+00DE but
  // for the multiplication sign), fold to lower case.
  std::string folded(name);
  for (size_t i = 0; i < folded.size(); ++i) {
    auto byte = static_cast<unsigned char>(folded[i]);
    if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte + 32);
    } else if (byte == 0xC3 && i + 1 < folded.size()) {
      auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) {
        folded[i + 1] = static_cast<char>(next + 32);
      }
      ++i;
    }
  }
  return folded;
}

TARVILO_API std::string RegistryPath() {
  if (const char* named = std::getenv("TARVILO_REGISTRY"); named != nullptr && *named != '\0') {
    return named;
  }
  std::string data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else {
    data = HomeFolder() + "/.local/share";
  }
  return data + "/tarvilo/registry.sqlite";
}

RegistryDatabase::~RegistryDatabase() {
  Close();
}

void RegistryDatabase::Close() {
  for (auto& [sql, statement] : statements_) {
    sqlite3_finalize(statement);
  }
  statements_.clear();
  childList_ = {};
  valueList_ = {};
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  schemaReady_ = false;
}

LONG RegistryDatabase::Failure(int code, bool writing) const {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

LONG RegistryDatabase::Exec(const char* sql, bool writing) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? ERROR_SUCCESS : Failure(code, writing);
}

LONG RegistryDatabase::Prepare(bool forWrite) {
  const std::string path = RegistryPath();
  if (path != openPath_) {
    Close();
    openPath_ = path;
    ++generation_;
  }
  if (db_ == nullptr) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      if (!forWrite) {
        return ERROR_FILE_NOT_FOUND;
      }
      if (const LONG status = CreateFile(path); status != ERROR_SUCCESS) {
        return status;
      }
    }
    if (const LONG status = Connect(path, forWrite); status != ERROR_SUCCESS) {
      return status;
    }
  }
  if (!schemaReady_) {
    if (const LONG status = CheckSchema(forWrite); status != ERROR_SUCCESS) {
      return status;
    }
  }
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::CreateFile(const std::string& path) {
  if (!MakeParentFolders(path)) {
    return ERROR_CANTWRITE;
  }
  // The file is made complete (WAL mode, schema) under a name of its own, readable by its
  // owner only from the start, and then linked into place: no other process ever sees a
  // half-made registry, and one made meanwhile by another process is kept.
  const std::string draft = path + ".new-" + std::to_string(getpid());
  unlink(draft.c_str());
  const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return ERROR_CANTWRITE;
  }
  close(fd);
  LONG status = Connect(draft, true);
  if (status == ERROR_SUCCESS) {
    status = CheckSchema(true);
  }
  Close();
  if (status == ERROR_SUCCESS && link(draft.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    status = ERROR_CANTWRITE;
  }
  unlink(draft.c_str());
  return status;
}

LONG RegistryDatabase::Connect(const std::string& path, bool forWrite) {
  sqlite3* db = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(db);
    return Failure(code, forWrite);
  }
  db_ = db;
  sqlite3_busy_handler(db_, WaitWhileBusy, nullptr);
  sqlite3_extended_result_codes(db_, 1);
  // WAL lets readers and one writer work at once. Files made here are in WAL mode already;
  // switching takes a lock that SQLite does not wait for, so it is retried. A corrupt or
  // foreign file fails here.
  LONG status = ERROR_SUCCESS;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    std::string mode;
    {
      Statement query(*this, "PRAGMA journal_mode");
      const int step = query.Step();
      if (step != SQLITE_ROW) {
        status = Failure(step, forWrite);
      } else {
        mode = query.Text(0);
      }
    }
    if (status == ERROR_SUCCESS && mode != "wal") {
      status = Exec("PRAGMA journal_mode = WAL", forWrite);
    }
    if (status != ERROR_BUSY || std::chrono::steady_clock::now() >= giveUp) {
      break;
    }
    usleep(1000);
    status = ERROR_SUCCESS;
  }
  if (status == ERROR_SUCCESS) {
    status = Exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", forWrite);
  }
  if (status != ERROR_SUCCESS) {
    Close();
  }
  return status;
}

LONG RegistryDatabase::CheckSchema(bool forWrite) {
  int code;
  {
    // Reset before the schema is written: a read left open would block the write.
    Statement probe(*this,
                    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'keys'");
    code = probe.Step();
    schemaReady_ = code == SQLITE_ROW && probe.Int(0) != 0;
  }
  if (code != SQLITE_ROW) {
    const LONG status = Failure(code, forWrite);
    Close();
    return status;
  }
  if (schemaReady_) {
    return ERROR_SUCCESS;
  }
  if (!forWrite) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (const LONG status = CreateSchema(); status != ERROR_SUCCESS) {
    return status;
  }
  schemaReady_ = true;
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::CreateSchema() {
  if (const LONG status = Begin(); status != ERROR_SUCCESS) {
    return status;
  }
  for (const char* sql : kSchema) {
    if (const LONG status = Exec(sql, true); status != ERROR_SUCCESS) {
      Rollback();
      return status;
    }
  }
  return Commit();
}

LONG RegistryDatabase::Begin() {
  // IMMEDIATE takes the write lock at once, so a busy database fails here, before any change.
  return Exec("BEGIN IMMEDIATE", true);
}

LONG RegistryDatabase::BeginRead() {
  return Exec("BEGIN DEFERRED", false);
}

LONG RegistryDatabase::Savepoint() {
  return Exec("SAVEPOINT call", true);
}

void RegistryDatabase::EndSavepoint(bool keep) {
  if (!keep) {
    sqlite3_exec(db_, "ROLLBACK TO call", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db_, "RELEASE call", nullptr, nullptr, nullptr);
}

LONG RegistryDatabase::Commit() {
  const LONG status = Exec("COMMIT", true);
  if (status != ERROR_SUCCESS) {
    Rollback();
  }
  return status;
}

void RegistryDatabase::Rollback() {
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

LONG RegistryDatabase::KeyExists(KeyId id) {
  Statement query(*this, "SELECT 1 FROM keys WHERE id = ?1");
  query.Bind(1, id);
  const int code = query.Step();
  if (code == SQLITE_ROW) {
    return ERROR_SUCCESS;
  }
  return code == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Failure(code, false);
}

LONG RegistryDatabase::KeyName(KeyId id, std::string* name) {
  Statement query(*this, "SELECT name FROM keys WHERE id = ?1");
  query.Bind(1, id);
  const int code = query.Step();
  if (code == SQLITE_ROW) {
    *name = query.Text(0);
    return ERROR_SUCCESS;
  }
  return code == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Failure(code, false);
}

LONG RegistryDatabase::FindChild(KeyId parent, std::string_view name, KeyId* child) {
  Statement query(*this, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  query.Bind(1, parent);
  query.Bind(2, FoldName(name));
  const int code = query.Step();
  if (code == SQLITE_ROW) {
    *child = query.Int(0);
    return ERROR_SUCCESS;
  }
  return code == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Failure(code, false);
}

LONG RegistryDatabase::HasChildren(KeyId id, bool* any) {
  Statement query(*this, "SELECT EXISTS (SELECT 1 FROM keys WHERE parent = ?1)");
  query.Bind(1, id);
  const int code = query.Step();
  if (code != SQLITE_ROW) {
    return Failure(code, false);
  }
  *any = query.Int(0) != 0;
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::Version(int64_t* version) {
  Statement query(*this, "PRAGMA data_version");
  const int code = query.Step();
  if (code != SQLITE_ROW) {
    return Failure(code, false);
  }
  // data_version moves with other connections' commits; ownWrites_ with this one's.
  *version = (query.Int(0) << 32) ^ ownWrites_;
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::ChildAt(KeyId parent, DWORD index, StoredKey* child) {
  // A listing goes index by index: the whole list is read at the first index and kept while
  // nothing in the file changes, so listing n keys costs one query, not n.
  int64_t version = 0;
  if (const LONG status = Version(&version); status != ERROR_SUCCESS) {
    return status;
  }
  if (childList_.key != parent || childList_.version != version) {
    std::vector<StoredKey> children;
    // Subkeys are listed in name order, as the platform lists them.
    Statement query(*this, "SELECT id, name, modified FROM keys WHERE parent = ?1 ORDER BY folded");
    query.Bind(1, parent);
    int code;
    while ((code = query.Step()) == SQLITE_ROW) {
      children.push_back({query.Int(0), query.Text(1), query.Int(2)});
    }
    if (code != SQLITE_DONE) {
      childList_.key = 0;
      return Failure(code, false);
    }
    childList_ = {parent, version, std::move(children)};
  }
  if (index >= childList_.items.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  *child = childList_.items[index];
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::ReadValue(KeyId key, std::string_view name, StoredValue* value) {
  Statement query(*this,
                  "SELECT name, type, wide, data FROM key_values WHERE key = ?1 AND folded = ?2");
  query.Bind(1, key);
  query.Bind(2, FoldName(name));
  const int code = query.Step();
  if (code == SQLITE_ROW) {
    value->name = query.Text(0);
    value->type = static_cast<DWORD>(query.Int(1));
    value->wide = query.Int(2) != 0;
    value->data = query.Blob(3);
    return ERROR_SUCCESS;
  }
  return code == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Failure(code, false);
}

LONG RegistryDatabase::ValueAt(KeyId key, DWORD index, StoredValue* value) {
  int64_t version = 0;
  if (const LONG status = Version(&version); status != ERROR_SUCCESS) {
    return status;
  }
  if (valueList_.key != key || valueList_.version != version) {
    std::vector<StoredValue> values;
    // Values are listed in the order they were first written.
    Statement query(*this,
                    "SELECT name, type, wide, data FROM key_values WHERE key = ?1 ORDER BY rowid");
    query.Bind(1, key);
    int code;
    while ((code = query.Step()) == SQLITE_ROW) {
      values.push_back(
          {query.Text(0), static_cast<DWORD>(query.Int(1)), query.Int(2) != 0, query.Blob(3)});
    }
    if (code != SQLITE_DONE) {
      valueList_.key = 0;
      return Failure(code, false);
    }
    valueList_ = {key, version, std::move(values)};
  }
  if (index >= valueList_.items.size()) {
    return ERROR_NO_MORE_ITEMS;
  }
  *value = valueList_.items[index];
  return ERROR_SUCCESS;
}

LONG RegistryDatabase::Touch(KeyId id) {
  Statement update(*this, "UPDATE keys SET modified = ?2 WHERE id = ?1");
  update.Bind(1, id);
  update.Bind(2, Now());
  const int code = update.Step();
  return code == SQLITE_DONE ? ERROR_SUCCESS : Failure(code, true);
}

LONG RegistryDatabase::InsertChild(KeyId parent, std::string_view name, KeyId* child) {
  ++ownWrites_;
  Statement insert(*this,
                   "INSERT INTO keys (parent, name, folded, modified) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, parent);
  insert.Bind(2, name);
  insert.Bind(3, FoldName(name));
  insert.Bind(4, Now());
  const int code = insert.Step();
  if (code != SQLITE_DONE) {
    return Failure(code, true);
  }
  *child = sqlite3_last_insert_rowid(db_);
  return Touch(parent);
}

LONG RegistryDatabase::WriteValue(KeyId key, const StoredValue& value) {
  ++ownWrites_;
  // An upsert keeps the row (and so the value's place in the listing) when it exists.
  Statement upsert(*this,
                   "INSERT INTO key_values (key, name, folded, type, wide, data)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                   " ON CONFLICT (key, folded) DO UPDATE SET"
                   " type = excluded.type, wide = excluded.wide, data = excluded.data");
  upsert.Bind(1, key);
  upsert.Bind(2, value.name);
  upsert.Bind(3, FoldName(value.name));
  upsert.Bind(4, static_cast<int64_t>(value.type));
  upsert.Bind(5, value.wide ? 1 : 0);
  upsert.BindBlob(6, value.data);
  const int code = upsert.Step();
  if (code != SQLITE_DONE) {
    return Failure(code, true);
  }
  return Touch(key);
}

LONG RegistryDatabase::DeleteValue(KeyId key, std::string_view name) {
  ++ownWrites_;
  Statement remove(*this, "DELETE FROM key_values WHERE key = ?1 AND folded = ?2");
  remove.Bind(1, key);
  remove.Bind(2, FoldName(name));
  const int code = remove.Step();
  if (code != SQLITE_DONE) {
    return Failure(code, true);
  }
  if (sqlite3_changes(db_) == 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  return Touch(key);
}

LONG RegistryDatabase::DeleteKey(KeyId id) {
  ++ownWrites_;
  Statement remove(*this, "DELETE FROM keys WHERE id = ?1 AND parent <> 0");
  remove.Bind(1, id);
  const int code = remove.Step();
  if (code != SQLITE_DONE) {
    return Failure(code, true);
  }
  return sqlite3_changes(db_) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

}  // namespace tarvilo::runtime
