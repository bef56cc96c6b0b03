/*
 * Registers the test binary's own filter class, reads the resulting registry keys back and asks
 * the filter mapper whether it lists the class, then unregisters and checks that both views are
 * empty. A read that fails comes back as a marker text, so presence and absence are compared in
 * the same way. The steps of the test build on each other: each registration call starts from the
 * registry contents the one before it left.
 */
#include <gtest/gtest.h>

#include <string>

#include "graph/graph_api.h"
#include "platform/dshow.h"
#include "test_source.h"

namespace tarvilo::test {
namespace {

std::string ClassKey() {
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough; they are plain ASCII,
  // which makes the narrowing cast below lossless.
  OLECHAR text[40];
  StringFromGUID2(CLSID_TestSource, text, 40);
  std::string key = "CLSID\\";
  for (int i = 0; text[i] != 0; ++i)
    key += static_cast<char>(text[i]);
  return key;
}

std::string ReadString(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<no key>";
  }
  char data[512] = {};
  // One byte is held back from the query, so the zeroed last byte still ends the text if the
  // stored value has no terminator.
  DWORD bytes = sizeof(data) - 1, type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

bool MapperLists(const GUID& outputMajor) {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper)))) {
    ADD_FAILURE() << "no filter mapper";
    return false;
  }
  // One pair of major type and subtype, which is why the call passes a count of 1; GUID_NULL
  // leaves the subtype open.
  const GUID types[2] = {outputMajor, GUID_NULL};
  IEnumMoniker* monikers = nullptr;
  bool found = false;
  if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, 0, FALSE, 0, nullptr, nullptr,
                                            nullptr, FALSE, TRUE, 1, types, nullptr, nullptr))) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    while (monikers->Next(1, &moniker, &fetched) == S_OK) {
      CLSID clsid{};
      moniker->GetClassID(&clsid);
      found = found || clsid == CLSID_TestSource;
      moniker->Release();
    }
    monikers->Release();
  }
  mapper->Release();
  return found;
}

TEST(Registration, ServerKeysAndFilterDataComeAndGo) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  const std::string key = ClassKey();
  EXPECT_EQ(ReadString(key, nullptr), "Test Source");
  char path[MAX_PATH];
  // A null module means the running executable, which is the server being registered here.
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  EXPECT_EQ(ReadString(key + "\\InprocServer32", nullptr), path);
  EXPECT_EQ(ReadString(key + "\\InprocServer32", "ThreadingModel"), "Both");
  // substr(6) drops the six characters of the "CLSID\" prefix and leaves the braced GUID.
  const std::string instance =
      "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\" + key.substr(6);
  EXPECT_EQ(ReadString(instance, "FriendlyName"), "Test Source");
  EXPECT_EQ(ReadString(instance + "\\Pins\\000", "Name"), "Output");
  EXPECT_TRUE(MapperLists(MEDIATYPE_Video));
  // The setup data declares a video type alone, so a match here would mean the mapper ignores the
  // type.
  EXPECT_FALSE(MapperLists(MEDIATYPE_Audio));

  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);  // again: the same values over the first
  EXPECT_EQ(ReadString(key, nullptr), "Test Source");

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_EQ(ReadString(key, nullptr), "<no key>");
  EXPECT_EQ(ReadString(instance, "FriendlyName"), "<no key>");
  EXPECT_FALSE(MapperLists(MEDIATYPE_Video));
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);  // nothing left to remove is no failure
}

}  // namespace
}  // namespace tarvilo::test
