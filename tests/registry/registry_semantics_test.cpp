// The platform's rules for keys, handles and access rights, as one table of cases.
#include <functional>
#include <string>

#include "registry_fixture.h"

namespace {

// Builds one small key tree for each test, together with three handles to the same key: one with
// every right, one for reading only and one already closed. The helper methods reduce a call to
// its status, so that a case can be written as a single expression.
class RegistrySemantics : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // HKCU\Software\Test with two values and one subkey with a subkey of its own.
    test = Create(HKEY_CURRENT_USER, "Software\\Test");
    SetString(test, "Name", "Value");
    SetDword(test, "Count", 5);
    // One call creates both levels. Child thereby has a subkey, which the case that tries to
    // delete it depends on, while Leaf stays without any.
    Create(test, "Child\\Grandchild");
    Create(test, "Leaf");
    readOnly = Open(HKEY_CURRENT_USER, "Software\\Test", KEY_READ);
    // Opened directly and not through Open, so the handle is not recorded and TearDown does not
    // close it again. Its value stays in the field after the close, for the cases that use a stale
    // handle.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_READ, &closed),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  }

  // Returns the status alone. The 64 bytes are ample for the values set up here, so a small buffer
  // never hides the code a case is looking for.
  LONG Query(HKEY key, const char* name) {
    BYTE data[64];
    DWORD bytes = sizeof(data);
    return RegQueryValueExA(key, name, nullptr, nullptr, data, &bytes);
  }
  // Closes the key again on success, so cases leave no handles behind.
  LONG OpenOnly(HKEY base, const char* keyPath, REGSAM access = KEY_READ) {
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(base, keyPath, 0, access, &key);
    if (status == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    return status;
  }
  // Succeeds for a key that already exists as well as for a new one. The "Leaf" case needs this:
  // it opens an existing key through a read-only parent, where creating one is refused.
  LONG CreateOnly(HKEY base, const char* keyPath) {
    HKEY key = nullptr;
    const LONG status =
        RegCreateKeyExA(base, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    return status;
  }

  HKEY test = nullptr;
  HKEY readOnly = nullptr;
  HKEY closed = nullptr;
};

TEST_F(RegistrySemantics, TableOfCases) {
  // One character more than the longest key name allowed, 255.
  const std::string longName(256, 'k');
  // The lambdas capture by reference and run only in the loop below, in table order on one shared
  // tree. With the expected results no case changes that tree, so later cases can count on the
  // keys and values from SetUp. A new case that adds or removes a subkey would upset the one that
  // lists past the end.
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
  } cases[] = {
      {"names compare without case", [&] { return OpenOnly(HKEY_CURRENT_USER, "SOFTWARE\\test"); },
       ERROR_SUCCESS},
      {"a trailing backslash is allowed",
       [&] { return OpenOnly(HKEY_CURRENT_USER, "Software\\Test\\"); }, ERROR_SUCCESS},
      {"a missing key", [&] { return OpenOnly(HKEY_CURRENT_USER, "Software\\Nope"); },
       ERROR_FILE_NOT_FOUND},
      {"a key of another root", [&] { return OpenOnly(HKEY_LOCAL_MACHINE, "Software\\Test"); },
       ERROR_FILE_NOT_FOUND},
      {"a leading backslash", [&] { return OpenOnly(HKEY_CURRENT_USER, "\\Software"); },
       ERROR_BAD_PATHNAME},
      {"an empty name inside a path",
       [&] { return CreateOnly(HKEY_CURRENT_USER, "Software\\\\Test"); }, ERROR_BAD_PATHNAME},
      {"a key name longer than 255", [&] { return CreateOnly(test, longName.c_str()); },
       ERROR_INVALID_PARAMETER},
      {"value names compare without case", [&] { return Query(test, "NAME"); }, ERROR_SUCCESS},
      {"a missing value", [&] { return Query(test, "Other"); }, ERROR_FILE_NOT_FOUND},
      {"the default value when never set", [&] { return Query(test, nullptr); },
       ERROR_FILE_NOT_FOUND},
      {"reading through a read-only key", [&] { return Query(readOnly, "Name"); }, ERROR_SUCCESS},
      {"writing through a read-only key",
       [&] {
         // The name and data are valid and the key has this value, so the handle's missing write
         // right is the only reason to refuse.
         const DWORD one = 1;
         return RegSetValueExA(readOnly, "Name", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                               4);
       },
       ERROR_ACCESS_DENIED},
      {"deleting a value through a read-only key",
       [&] { return RegDeleteValueA(readOnly, "Name"); }, ERROR_ACCESS_DENIED},
      {"creating below a read-only key", [&] { return CreateOnly(readOnly, "New"); },
       ERROR_ACCESS_DENIED},
      {"opening an existing key below a read-only key by create",
       [&] { return CreateOnly(readOnly, "Leaf"); }, ERROR_SUCCESS},
      {"deleting below a read-only key", [&] { return RegDeleteKeyA(readOnly, "Leaf"); },
       ERROR_ACCESS_DENIED},
      {"listing subkeys of a key opened for values only",
       [&] {
         // KEY_QUERY_VALUE does not include the right to enumerate subkeys. Index 0 does exist, so
         // the refusal comes from the right and not from an empty list.
         HKEY valuesOnly = Open(HKEY_CURRENT_USER, "Software\\Test", KEY_QUERY_VALUE);
         WCHAR name[32];
         DWORD chars = 32;
         return RegEnumKeyExW(valuesOnly, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"deleting a key that has subkeys", [&] { return RegDeleteKeyA(test, "Child"); },
       ERROR_ACCESS_DENIED},
      {"deleting a missing key", [&] { return RegDeleteKeyA(test, "Nope"); }, ERROR_FILE_NOT_FOUND},
      {"deleting a missing value", [&] { return RegDeleteValueA(test, "Nope"); },
       ERROR_FILE_NOT_FOUND},
      {"deleting a root", [&] { return RegDeleteKeyA(HKEY_CURRENT_USER, ""); },
       ERROR_ACCESS_DENIED},
      {"a closed handle", [&] { return Query(closed, "Name"); }, ERROR_INVALID_HANDLE},
      {"closing a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
      {"a made-up handle", [&] { return Query(reinterpret_cast<HKEY>(0x12345678), "Name"); },
       ERROR_INVALID_HANDLE},
      {"a null handle", [&] { return OpenOnly(nullptr, "Software"); }, ERROR_INVALID_HANDLE},
      {"no place for the result",
       [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"a reserved argument that is not null",
       [&] {
         // The pointer itself must be null; that it points to a zero does not help.
         DWORD reserved = 0, bytes = 0;
         return RegQueryValueExA(test, "Name", &reserved, nullptr, nullptr, &bytes);
       },
       ERROR_INVALID_PARAMETER},
      {"data without a size",
       [&] {
         // Without a size the call cannot know how many bytes fit into the buffer, so it must
         // refuse and not guess.
         BYTE data[4];
         return RegQueryValueExA(test, "Name", nullptr, nullptr, data, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"listing past the last subkey",
       [&] {
         WCHAR name[32];
         DWORD chars = 32;
         // The subkeys are Child at 0 and Leaf at 1; Grandchild lies a level deeper and does not
         // count. Index 2 is therefore the first one past the end.
         return RegEnumKeyExW(test, 2, name, &chars, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"closing a root is harmless", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); },
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the remaining cases run after a failure, and the text names the case that
    // failed.
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
}

TEST_F(RegistrySemantics, SmallBufferGetsMoreDataAndTheSizeNeeded) {
  DWORD type = 0;
  DWORD bytes = 0;
  // A null buffer with a size pointer asks only for type and size, and that counts as success, not
  // as a buffer that is too small.
  EXPECT_EQ(RegQueryValueExA(test, "Name", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 6u);  // "Value" and its zero
  EXPECT_EQ(type, REG_SZ);
  BYTE small[3] = {'x', 'x', 'x'};
  // The size goes in as the buffer's capacity and comes back as the size of the value, so it has
  // to be set again before every call. Here 3 goes in and 6 comes out.
  bytes = sizeof(small);
  EXPECT_EQ(RegQueryValueExA(test, "Name", nullptr, &type, small, &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 6u);
  EXPECT_EQ(small[0], 'x');  // nothing written on failure
  BYTE exact[6];
  // A buffer of exactly the needed 6 bytes must be enough.
  bytes = sizeof(exact);
  EXPECT_EQ(RegQueryValueExA(test, "Name", nullptr, &type, exact, &bytes), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(exact), "Value");
}

TEST_F(RegistrySemantics, DeletedKeyAnswersKeyDeletedThroughOpenHandles) {
  // Opened with every right, so that the write below fails because the key is gone and not because
  // access is denied.
  HKEY leaf = Open(test, "Leaf", KEY_ALL_ACCESS);
  ASSERT_EQ(RegDeleteKeyA(test, "leaf"), ERROR_SUCCESS);
  EXPECT_EQ(Query(leaf, "x"), ERROR_KEY_DELETED);
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(leaf, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_KEY_DELETED);
  // A new key of the same name is a different key.
  Create(test, "Leaf");
  // The handle stays tied to the deleted key and not to its name, so the new Leaf does not bring
  // it back to life. Closing it must still succeed, or such handles could not be released.
  EXPECT_EQ(Query(leaf, "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);
}

TEST_F(RegistrySemantics, CreateReportsDispositionAndPreservesFirstSpelling) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(test, "MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same name in other letters opens the first key, and the listing below shows that it does
  // not change the stored spelling either.
  ASSERT_EQ(RegCreateKeyExA(test, "MIXEDCASE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  // Listed in name order without regard to case, each in its first spelling.
  std::vector<std::u16string> names;
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    // Must be set again in each round: the call replaces the capacity with the length of the name
    // without its zero, so "Child" leaves 5, too few for the next call.
    DWORD chars = 64;
    const LONG status = RegEnumKeyExW(test, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    // Any status but success or the end of the list stops the test here, so the loop cannot run on
    // with an error.
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(chars, std::u16string(name).size());
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Child", u"Leaf", u"MixedCase"}));

  DWORD tooFew = 5;  // "Child" needs 6 with its zero
  EXPECT_EQ(RegEnumKeyExW(test, 0, name, &tooFew, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
}

}  // namespace
