// The registry file: created on the first write, the owner's alone; a locked or corrupt
// file makes calls fail with a code, never a crash, and is never overwritten.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "registry_fixture.h"

namespace {

// Sizes the buffer from the file's length first, so one read takes the whole file, zero bytes
// included. The corruption test compares two such snapshots.
std::string ReadAll(const std::string& file) {
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(file)), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST_F(RegistryTest, FileAndFolderMadeOnFirstWriteForTheOwnerOnly) {
  const std::string nested = folder + "/not/yet/registry.sqlite";
  // The fixture made only the test's own folder, so "not" and "yet" below it are missing and must
  // come from the first write. The variable changes while the process runs, and the calls below
  // must follow it.
  setenv("TARVILO_REGISTRY", nested.c_str(), 1);

  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  BYTE data[4];
  DWORD bytes = sizeof(data);
  EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, data, &bytes),
            ERROR_FILE_NOT_FOUND);
  WCHAR name[8];
  DWORD chars = 8;
  EXPECT_EQ(RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(std::filesystem::exists(folder + "/not")) << "a read must not create anything";

  key = Create(HKEY_CURRENT_USER, "Software\\First");
  SetDword(key, "v", 1);
  struct stat info;
  ASSERT_EQ(stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((folder + "/not/yet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // SQLite's side files may be absent at this moment, which is fine. Where one exists, the mask
  // 0077 looks only at the group and other bits.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (stat((nested + suffix).c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 0077, 0u) << suffix;
    }
  }
}

TEST_F(RegistryTest, CorruptFileFailsWithAnErrorAndStaysUntouched) {
  {
    // The inner scope closes the stream, so all 8192 bytes are in the file before the snapshot is
    // taken.
    std::ofstream out(path, std::ios::binary);
    out << std::string(8192, '\x5A');  // not a database at all
  }
  const std::string before = ReadAll(path);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\New", &key), ERROR_BADDB);
  const DWORD one = 1;
  EXPECT_EQ(
      RegSetValueExA(HKEY_CURRENT_USER, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
      ERROR_BADDB);
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(RegistryTest, DamagedPagesFailWithAnErrorNotACrash) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Damaged");
  // 200 values of 201 bytes each make over 40,000 bytes of data, so the file reaches well past its
  // first 4096 bytes. The size subtraction further down relies on that.
  for (int i = 0; i < 200; ++i) {
    SetString(key, ("value" + std::to_string(i)).c_str(), std::string(200, 'v'));
  }
  RegCloseKey(key);
  // Fold the log into the file, then scribble over everything past the header page.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  setenv("TARVILO_REGISTRY", (path + ".elsewhere").c_str(), 1);  // drop the open connection
  // Only the side effect matters here: this call makes the registry code notice the changed path.
  RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key);
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // The first 4096 bytes, with SQLite's file header, stay as they were. Unlike in the previous
    // test, the file still looks like a database and the damage lies in later pages.
    file.seekp(4096);
    file << std::string(static_cast<size_t>(std::filesystem::file_size(path)) - 4096, '\xEE');
  }
  setenv("TARVILO_REGISTRY", path.c_str(), 1);
  const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Damaged", 0, KEY_READ, &key);
  // Any failure will do; the test does not fix which code comes back.
  EXPECT_NE(status, ERROR_SUCCESS);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, WriteLockHeldTooLongGivesBusyAndLosesNothing) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Locked");
  SetDword(key, "kept", 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the write lock at once, where a plain BEGIN would wait for the first write.
  // The registry call below therefore meets a lock that is not released while it runs.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const DWORD two = 2;
  EXPECT_EQ(RegSetValueExA(key, "new", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
            ERROR_BUSY);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  DWORD value = 0, bytes = 4;
  // The same handle is used again after the failure: the earlier value must still be there, and
  // the refused write must now succeed.
  EXPECT_EQ(
      RegQueryValueExA(key, "kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(RegSetValueExA(key, "new", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4),
            ERROR_SUCCESS);
}

}  // namespace
