// Tarvilo.ax as the platform sees it: its exports, its class factory, its unload answer, and
// what registering and unregistering leave in the registry.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "filter_test_support.h"
#include "platform/win32.h"
#include "tarvilo/class_ids.h"

namespace filtertest {
namespace {

// Both registration tests walk this list. The unregistering test treats ".qt" and ".m4a"
// specially, so those two must stay in it.
constexpr const char* kExtensions[] = {".mov", ".m4v",  ".m4a",  ".dv",  ".3gp",
                                       ".3g2", ".3gp2", ".3gpp", ".f4v", ".qt"};
// The registry's text form, 38 characters with braces and hyphens; stored with its terminator it
// takes the 39 bytes checked below.
constexpr char kSourceClsid[] = "{FE6163DD-FBE4-451A-9ADF-E30F1736D739}";
constexpr char kOtherClsid[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

std::string ExtensionKey(const char* extension) {
  return std::string("Media Type\\Extensions\\") + extension;
}

// An open that fails for whatever reason counts as no key.
bool KeyExists(HKEY root, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A string value's exact bytes, or "<none>" when it cannot be read.
std::string StringValue(HKEY root, const std::string& keyName, const char* valueName,
                        DWORD* bytesOut = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<none>";
  }
  std::array<char, 1024> data{};
  DWORD type = REG_NONE;
  // Goes in as the buffer's capacity and comes back as the size of the stored value.
  DWORD bytes = static_cast<DWORD>(data.size());
  const LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &bytes);
  // Closed before the status is judged, so that the early return below leaks no key.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    return "<none>";
  }
  // The raw size, terminator included, which the returned string no longer shows. It is written
  // only on success, so a caller should set its variable beforehand.
  if (bytesOut != nullptr) {
    *bytesOut = bytes;
  }
  // Drops one terminator if there is one: 39 stored bytes give a string of 38 characters. The test
  // for 0 bytes keeps an empty value from reading before the buffer.
  return std::string(data.data(), bytes > 0 && data[bytes - 1] == '\0' ? bytes - 1 : bytes);
}

void SetStringValue(const std::string& keyName, const char* valueName, const char* text) {
  HKEY key = nullptr;
  // RegCreateKeyA opens a key that already exists and leaves its other values alone, which lets a
  // test put a value beside the filter's own.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, keyName.c_str(), &key), ERROR_SUCCESS);
  // The size of a REG_SZ value includes its terminator, hence the 1.
  EXPECT_EQ(RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string ServerKey() {
  return std::string("CLSID\\") + kSourceClsid;
}

// Where the filter mapper keeps the filter's registration.
std::string MapperKey() {
  return std::string("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") + kSourceClsid;
}

DWORD DwordValue(const std::string& keyName, const char* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    // Marks a value that could not be read. None of the values expected below equals it, so a
    // missing value fails the comparison.
    return 0xDEADBEEF;
  }
  DWORD value = 0xDEADBEEF;
  DWORD type = REG_NONE;
  DWORD bytes = sizeof value;
  if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    // Set again because the query may have put the bytes of a value of another type here.
    value = 0xDEADBEEF;
  }
  RegCloseKey(key);
  return value;
}

TEST(Module, ExportsOnlyItsEntryPoints) {
  // Lists the dynamic symbols that the module itself defines, which are what a loader can look up
  // by name.
  const std::string command = "nm -D --defined-only '" + TheModule().path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char kind = 0;
    // One byte more than the 399 characters that sscanf may store, for the terminator. The skipped
    // address does not count as a conversion, so a full line such as "0000000000001130 T DllMain"
    // yields 2.
    char name[400] = {};
    // "address kind name"; every defined symbol counts but the linker's absolute marks.
    if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 &&
        (kind != 'A' && kind != 'U' && kind != 'w' && kind != 'v')) {
      exported.insert(name);
    }
  }
  // Checked before the names are compared, so that a failing nm is reported as that and not as
  // missing exports.
  ASSERT_EQ(pclose(pipe), 0);
  // The sets must be equal: an extra export fails the test just as a missing one does.
  EXPECT_EQ(exported,
            (std::set<std::string>{"Configure", "DllCanUnloadNow", "DllGetClassObject", "DllMain",
                                   "DllRegisterServer", "DllUnregisterServer"}));
}

TEST(Module, ClassObjectsComeFromTheFactoryTable) {
  const Module& module = TheModule();
  ASSERT_NE(module.getClassObject, nullptr);
  // A made-up class that the module does not serve.
  const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"filter, IClassFactory", &CLSID_TarviloSource, &IID_IClassFactory, S_OK},
      {"filter, IUnknown", &CLSID_TarviloSource, &IID_IUnknown, S_OK},
      {"filter, another interface", &CLSID_TarviloSource, &IID_IBaseFilter, E_NOINTERFACE},
      {"unknown class", &unknown, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IUnknown> object;
    EXPECT_EQ(module.getClassObject(*c.clsid, *c.iid, object.OutVoid()), c.expected);
    // An object must come out exactly when the call succeeds; after a refusal the pointer must
    // still be null.
    EXPECT_EQ(object.Get() != nullptr, c.expected == S_OK);
  }

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(CLSID_TarviloSource, IID_IClassFactory, factory.OutVoid()), S_OK);
  // A null result pointer must be answered with an error, not written through.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  // Starts as the null id, so that a GetClassID which answers S_OK without writing is caught by
  // the comparison.
  CLSID clsid = CLSID_NULL;
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TarviloSource);
  // An aggregating owner may only ask for the inner object's own IUnknown.
  ComPtr<IBaseFilter> inner;
  EXPECT_EQ(factory->CreateInstance(filter.Get(), IID_IBaseFilter, inner.OutVoid()), E_NOINTERFACE);
}

TEST(Module, PropertyPageClassObject) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      TheModule().getClassObject(CLSID_TarviloPropertyPage, IID_IClassFactory, factory.OutVoid()),
      S_OK);
  ComPtr<IUnknown> page;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, page.OutVoid()), S_OK);
  // Only the answer of QueryInterface matters here. IPropertyPage derives from IUnknown, so this
  // pointer can hold the reference and release it.
  ComPtr<IUnknown> asPage;
  EXPECT_EQ(page->QueryInterface(IID_IPropertyPage, asPage.OutVoid()), S_OK);
}

TEST(Module, CannotUnloadWhileAnythingOfItLives) {
  const Module& module = TheModule();
  // The module is shared by all tests of the process, so this also requires that earlier tests
  // released whatever they got from it.
  ASSERT_EQ(module.canUnloadNow(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(module.getClassObject(CLSID_TarviloSource, IID_IClassFactory, factory.OutVoid()), S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "a factory lives";
  // From here on the lock alone must keep the module loaded. The objects are then dropped one at a
  // time, each step leaving fewer reasons to stay, until only the lock is left.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
  factory.Reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "a filter lives and a lock is held";

  ASSERT_EQ(LoadFile(filter.Get(), VideoSoundVideoMovie()), S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(filter->FindPin(u"2", pin.Out()), S_OK);
  // Letting go of the filter while one of its pins is still held must not free the module for
  // unloading.
  filter.Reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "a pin lives and a lock is held";
  pin.Reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "a lock is held";

  // The factory that took the lock is gone. The lock belongs to the module, so another factory can
  // undo it, and the S_OK at the end shows that it did.
  ASSERT_EQ(module.getClassObject(CLSID_TarviloSource, IID_IClassFactory, factory.OutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  factory.Reset();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST(ModuleRegistration, RegisteringTwiceWritesTheSameKeys) {
  const Module& module = TheModule();
  ASSERT_EQ(module.registerServer(), S_OK);
  // The second call meets the keys that the first one wrote. It must succeed as well, and
  // everything below examines the state after both.
  ASSERT_EQ(module.registerServer(), S_OK);
  for (const char* extension : kExtensions) {
    SCOPED_TRACE(extension);
    DWORD bytes = 0;
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, ExtensionKey(extension), "Source Filter", &bytes),
              kSourceClsid);
    // StringValue strips the terminator, so only the raw size shows that it was stored: 38
    // characters and 1.
    EXPECT_EQ(bytes, 39u);
  }
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, ServerKey(), ""), "Quelmar Tarvilo");
  // The registered path must be absolute with symbolic links resolved, whichever path the module
  // was loaded by.
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", ""),
            std::filesystem::canonical(module.path).string());
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, ServerKey() + "\\InprocServer32", "ThreadingModel"),
            "Both");

  // The filter mapper's entry: name, merit and the two registered pins, which differ only in
  // whether many of them may exist.
  EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, MapperKey(), "FriendlyName"), "Quelmar Tarvilo");
  EXPECT_EQ(DwordValue(MapperKey(), "Merit"), 0x00600000u);
  // What differs between the two pins; `many` is the expected AllowedMany. The flags that both
  // share are checked in the loop.
  struct Pin {
    const char* key;
    const char* name;
    DWORD many;
    const char* majorType;
  };
  const Pin pins[] = {
      {"\\Pins\\000", "Video Out", 0, "{73646976-0000-0010-8000-00AA00389B71}"},
      {"\\Pins\\001", "Audio Out", 1, "{73647561-0000-0010-8000-00AA00389B71}"},
  };
  for (const Pin& pin : pins) {
    SCOPED_TRACE(pin.name);
    const std::string key = MapperKey() + pin.key;
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key, "Name"), pin.name);
    EXPECT_EQ(DwordValue(key, "IsRendered"), 0u);
    EXPECT_EQ(DwordValue(key, "IsOutput"), 1u);
    EXPECT_EQ(DwordValue(key, "AllowedZero"), 1u);
    EXPECT_EQ(DwordValue(key, "AllowedMany"), pin.many);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key + "\\Types\\000", "MajorType"), pin.majorType);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key + "\\Types\\000", "SubType"),
              "{00000000-0000-0000-0000-000000000000}");
  }
  // Pin keys are numbered from 000, so the absence of 002 shows that no third pin was registered.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MapperKey() + "\\Pins\\002"));

  // Registered, the filter is found the platform's way.
  ComPtr<IBaseFilter> filter;
  // Goes through the registry instead of the entry points held by TheModule(), so it depends on
  // the class and server path written above.
  ASSERT_EQ(CoCreateInstance(CLSID_TarviloSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.OutVoid()),
            S_OK);
  EXPECT_EQ(LoadFile(filter.Get(), SingleVideoMovie()), S_OK);
}

TEST(ModuleRegistration, UnregisteringRemovesOnlyWhatStillNamesThisFilter) {
  const Module& module = TheModule();
  // Registers for itself, so that the test does not depend on another one having run before it.
  ASSERT_EQ(module.registerServer(), S_OK);
  // Another filter took ".qt" over; someone else keeps a value beside ours under ".m4a".
  SetStringValue(ExtensionKey(".qt"), "Source Filter", kOtherClsid);
  // A second value in the key, beside "Source Filter", which must keep the key from being deleted.
  SetStringValue(ExtensionKey(".m4a"), "Note", "kept");

  ASSERT_EQ(module.unregisterServer(), S_OK);
  // Three outcomes are expected: a value that names another filter stays, a key with a foreign
  // value loses only this filter's, and a key with nothing else in it disappears.
  for (const char* extension : kExtensions) {
    SCOPED_TRACE(extension);
    const std::string key = ExtensionKey(extension);
    // A std::string, so that == compares the text and not the addresses of two literals.
    const std::string extensionName = extension;
    if (extensionName == ".qt") {
      EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key, "Source Filter"), kOtherClsid);
    } else if (extensionName == ".m4a") {
      EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key, "Source Filter"), "<none>");
      EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key, "Note"), "kept");
    } else {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, key));
    }
  }
  // The whole trees must be gone, including the server path and the pins below these keys.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ServerKey()));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, MapperKey()));
  // Nothing left to remove is no failure.
  EXPECT_EQ(module.unregisterServer(), S_OK);
}

}  // namespace
}  // namespace filtertest
