// Several processes on one registry file: nothing is lost, deletions are seen.
#include <string>
#include <vector>

#include "com/registry_transaction.h"
#include "registry_fixture.h"

namespace {

constexpr int kWriters = 4;
constexpr int kValuesEach = 150;

TEST_F(RegistryTest, ConcurrentWritersAndReadersLoseNothing) {
  std::vector<int> children;
  for (int i = 0; i < kWriters; ++i) {
    // Each writer puts its values under a key of its own and into one key shared by all.
    children.push_back(
        RunHelper({"write", "Writer" + std::to_string(i), std::to_string(kValuesEach)}, true));
  }
  children.push_back(RunHelper({"read", "Shared", std::to_string(kValuesEach)}, true));
  for (int pid : children) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitHelper(pid), 0);
  }
  for (int i = 0; i < kWriters; ++i) {
    const std::string writer = "Writer" + std::to_string(i);
    HKEY own = Open(HKEY_CURRENT_USER, ("Software\\Stress\\" + writer).c_str(), KEY_READ);
    HKEY shared = Open(HKEY_CURRENT_USER, "Software\\Stress\\Shared", KEY_READ);
    for (int n = 0; n < kValuesEach; ++n) {
      std::string name(1, 'v');  // appended: `"v" + std::string` trips GCC 12's -Wrestrict
      name += std::to_string(n);
      const std::string sharedName = writer + "." + name;
      for (auto [key, valueName] : {std::pair{own, name}, std::pair{shared, sharedName}}) {
        DWORD value = 0, bytes = 4;
        ASSERT_EQ(RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&value), &bytes),
                  ERROR_SUCCESS)
            << valueName;
        EXPECT_EQ(value, static_cast<DWORD>(n * 31 + i));
      }
    }
  }
}

TEST_F(RegistryTest, KeyDeletedByAnotherProcessAnswersKeyDeleted) {
  HKEY parent = Create(HKEY_CURRENT_USER, "Software\\Gone");
  HKEY child = Create(parent, "Child");
  SetDword(child, "v", 1);
  ASSERT_EQ(RunHelper({"delete", "Software\\Gone\\Child"}), 0);
  DWORD bytes = 4;
  BYTE data[4];
  EXPECT_EQ(RegQueryValueExA(child, "v", nullptr, nullptr, data, &bytes), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExA(parent, "Child", 0, KEY_READ, &again), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

int CountValues(HKEY key) {
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    DWORD chars = 64;
    const LONG status = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
      return static_cast<int>(i);
    }
  }
}

TEST_F(RegistryTest, ListingSeesAnotherProcesssWrites) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Stress\\Listed0");
  SetDword(key, "mine", 1);
  EXPECT_EQ(CountValues(key), 1);
  ASSERT_EQ(RunHelper({"write", "Listed0", "3"}), 0);  // v0, v1, v2 from another process
  EXPECT_EQ(CountValues(key), 4);
  SetDword(key, "mine too", 2);  // and this process's own write
  EXPECT_EQ(CountValues(key), 5);
}

}  // namespace

namespace {

using tarvilo::runtime::RegistryTransaction;

DWORD ReadDword(const char* keyPath, const char* name) {
  HKEY key = nullptr;
  DWORD value = 0, bytes = sizeof(value);
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0;
  }
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(key);
  return value;
}

// A scope's writes stay or go together: dropped without Commit, kept by the outermost Commit
// (a nested one commits nothing), seen by another process only once committed.
TEST_F(RegistryTest, TransactionKeepsItsWritesTogether) {
  {
    RegistryTransaction reading(RegistryTransaction::Kind::kRead);
    EXPECT_EQ(reading.status(), ERROR_SUCCESS);  // no registry file yet: nothing to read
  }
  {
    RegistryTransaction dropped(RegistryTransaction::Kind::kWrite);
    ASSERT_EQ(dropped.status(), ERROR_SUCCESS);
    SetDword(Create(HKEY_CURRENT_USER, "Software\\Together"), "dropped", 1);
  }
  EXPECT_EQ(ReadDword("Software\\Together", "dropped"), 0u);
  {
    RegistryTransaction outer(RegistryTransaction::Kind::kWrite);
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Together");
    SetDword(key, "first", 1);
    {
      RegistryTransaction inner(RegistryTransaction::Kind::kWrite);
      SetDword(key, "second", 2);
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(RunHelper({"count", "Together", "0"}), 0);  // another process sees none yet
    EXPECT_EQ(outer.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(RunHelper({"count", "Together", "2"}), 0);
  EXPECT_EQ(ReadDword("Software\\Together", "first"), 1u);
  EXPECT_EQ(ReadDword("Software\\Together", "second"), 2u);
}

}  // namespace
