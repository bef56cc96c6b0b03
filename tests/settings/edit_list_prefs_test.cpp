/*
 * Checks the edit list switch in one test whose steps build on each other: the default with
 * nothing stored, the stored form, the environment override against the stored value, and last a
 * value of the wrong type.
 */
#include "settings/edit_list_prefs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/win32.h"
#include "process_registry.h"
#include "settings/color_space_prefs.h"

namespace {

TEST(EditListPrefs, OffUnlessStoredAsANonzeroDwordOrOverriddenForTheProcess) {
  tarvilo::test::UseProcessRegistry(TEST_REGISTRY_DIR);
  ::unsetenv(kEditListsOverride);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Has to come before the first write, and relies on a registry without the value, as the test
  // does not delete it.
  EXPECT_FALSE(EditListPrefs::ReadApplyEditLists()) << "nothing stored";

  EditListPrefs::WriteApplyEditLists(true);
  EXPECT_TRUE(EditListPrefs::ReadApplyEditLists());
  DWORD value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof(value);
  // Read directly, so that the stored form itself is checked, not just that writer and reader
  // agree.
  ASSERT_EQ(RegQueryValueExA(key, kEditListsValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                             &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);

  // In the first two cases the override contradicts the stored value, so the result shows which
  // one won.
  struct Case {
    const char* what;
    const char* override;  // null: unset
    bool stored;
    bool expected;
  } cases[] = {
      {"the override turns it on", "1", false, true},
      {"the override turns it off", "0", true, false},
      {"an override that is neither 1 nor 0 is ignored", "yes", true, true},
      {"stored off", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditListPrefs::WriteApplyEditLists(c.stored);
    // Sets or clears the variable for every case; otherwise "yes" would still be set in the last
    // one.
    if (c.override != nullptr) {
      ::setenv(kEditListsOverride, c.override, 1);
    } else {
      ::unsetenv(kEditListsOverride);
    }
    EXPECT_EQ(EditListPrefs::ReadApplyEditLists(), c.expected);
  }
  ::unsetenv(kEditListsOverride);

  // A value of another type counts as off.
  const char text[] = "1";
  // Text that would mean on if it were parsed, so the type alone must make it off.
  ASSERT_EQ(RegSetValueExA(key, kEditListsValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof(text)),
            ERROR_SUCCESS);
  EXPECT_FALSE(EditListPrefs::ReadApplyEditLists());
  RegCloseKey(key);
}

}  // namespace
