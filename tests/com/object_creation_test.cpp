// Creating objects: in-process servers found through the registry, loaded once, unloaded when
// they allow it; factories published by the process itself; COM start counting.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32.h"
#include "test_module.h"

namespace {

// {6B1E0C3A-8F4D-4E2B-9C61-2A7D5E0F4B13}: registered, but with a module path that is no file.
constexpr CLSID kMissingModule = {
    0x6B1E0C3A, 0x8F4D, 0x4E2B, {0x9C, 0x61, 0x2A, 0x7D, 0x5E, 0x0F, 0x4B, 0x13}};
// {6B1E0C3A-8F4D-4E2B-9C61-2A7D5E0F4B14}: registered with a library that is no COM server.
constexpr CLSID kNotAServer = {
    0x6B1E0C3A, 0x8F4D, 0x4E2B, {0x9C, 0x61, 0x2A, 0x7D, 0x5E, 0x0F, 0x4B, 0x14}};
// {6B1E0C3A-8F4D-4E2B-9C61-2A7D5E0F4B15}: registered with the test module, which does not
// serve it.
constexpr CLSID kNotServed = {
    0x6B1E0C3A, 0x8F4D, 0x4E2B, {0x9C, 0x61, 0x2A, 0x7D, 0x5E, 0x0F, 0x4B, 0x15}};

// Writes the module path as the default value of the class's InprocServer32 key. Registering a
// class again replaces the earlier path and type. A failed ASSERT leaves only this function: the
// test is marked as failed, but the caller goes on.
void RegisterServer(REFCLSID clsid, const std::string& modulePath, DWORD type = REG_SZ) {
  // The braced text has 38 characters and a terminator, so 40 is enough here and, being ASCII,
  // also for the UTF-8 copy.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  char narrow[40];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 40, nullptr, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                          (std::string("CLSID\\") + narrow + "\\InprocServer32").c_str(), &key),
            ERROR_SUCCESS);
  // The null name selects the default value, and the size includes the terminator, as registry
  // strings require.
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(modulePath.c_str()),
                           static_cast<DWORD>(modulePath.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A log that does not exist reads as an empty string, the same as one with no lines.
std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// RTLD_NOLOAD yields a handle only for a library that is already in the process, so asking never
// loads the module.
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    // Without this the probe itself would keep the module loaded, and the later checks for
    // unloading would fail.
    dlclose(handle);  // NOLOAD still took a reference
  }
  return handle != nullptr;
}

// Gives each test an empty registry and module log, with the test counter class registered to the
// test module.
class ObjectCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    // A registry file and log of this test's own: CTest may run the tests side by side.
    const char* base = std::getenv("TARVILO_REGISTRY");
    // Must stop here when the variable is unset, because a string can't be built from a null
    // pointer.
    ASSERT_NE(base, nullptr);
    // Copies the old value before setenv below replaces it. When one process runs several tests,
    // each adds its name to the previous one's path, so the files still differ.
    const std::string registry =
        std::string(base) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A file left by an earlier run would bring its registrations along.
    std::filesystem::remove(registry);
    setenv("TARVILO_REGISTRY", registry.c_str(), 1);
    log = registry + ".module.log";
    std::filesystem::remove(log);
    setenv("TEST_MODULE_LOG", log.c_str(), 1);
    // The log is compared with this exact path, so links and relative parts are resolved first;
    // canonical throws if the module file is missing.
    modulePath = std::filesystem::canonical(TEST_MODULE_PATH);
    // Comes after the setenv calls, so that the entry is written to this test's own registry.
    RegisterServer(CLSID_TestCounter, modulePath);
  }
  std::string log;
  std::string modulePath;
};

// Follows one module through its life. What keeps it loaded changes from two objects to one, then
// to a server lock alone, and finally to nothing; CoFreeUnusedLibraries is called at each stage
// after the first, and the log shows how often the module was really attached and detached.
TEST_F(ObjectCreation, LoadsOnceCreatesThenUnloadsWhenAllowed) {
  // The single attach line expected below only makes sense if the module was not in the process
  // before.
  ASSERT_FALSE(IsLoaded(modulePath));
  ITestCounter* first = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&first)),
            S_OK);
  EXPECT_EQ(first->Value(), 42);
  ITestCounter* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter,
                             reinterpret_cast<void**>(&second)),
            S_OK);
  // One attach, with the module's own full path from GetModuleFileNameA.
  EXPECT_EQ(ReadLog(log), "attach " + modulePath + "\n");
  EXPECT_TRUE(IsLoaded(modulePath));

  // From here only `second` keeps the module in use.
  first->Release();
  CoFreeUnusedLibraries();  // an object is still alive: the module stays
  EXPECT_TRUE(IsLoaded(modulePath));
  EXPECT_EQ(second->Value(), 42);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock is taken before the factory and the last object are released, so that there is no
  // moment without a hold on the module. Afterwards the lock is the only one left.
  factory->LockServer(TRUE);
  factory->Release();
  second->Release();
  CoFreeUnusedLibraries();  // locked: the module stays
  EXPECT_TRUE(IsLoaded(modulePath));

  // The lock outlived the factory reference that took it, so a newly fetched factory can undo it.
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  CoFreeUnusedLibraries();
  // Releasing the last hold does not unload by itself in this sequence's terms; the check comes
  // after the call that frees unused libraries.
  EXPECT_FALSE(IsLoaded(modulePath));
  EXPECT_EQ(ReadLog(log), "attach " + modulePath + "\ndetach\n");

  // Loaded afresh on the next use.
  ITestCounter* third = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&third)),
            S_OK);
  third->Release();
  CoFreeUnusedLibraries();
  // The second attach and detach pair proves a real reload, not a module that had stayed in
  // memory.
  EXPECT_EQ(ReadLog(log), "attach " + modulePath + "\ndetach\nattach " + modulePath + "\ndetach\n");
}

// Each row breaks creation at a different step, from finding the class and loading its file to
// asking the object for an interface, and each step has its own error code.
TEST_F(ObjectCreation, FailuresAreReportedNotCrashed) {
  RegisterServer(kMissingModule, modulePath + ".missing");
  RegisterServer(kNotAServer, RUNTIME_LIBRARY_PATH);
  RegisterServer(kNotServed, modulePath);
  // Never passed to RegisterServer, and the registry file is new, so the lookup finds nothing.
  const CLSID unregistered = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  struct Case {
    const char* what;
    CLSID clsid;
    DWORD context;
    IID iid;
    HRESULT expected;
  } cases[] = {
      {"a class nobody registered", unregistered, CLSCTX_INPROC_SERVER, IID_IUnknown,
       REGDB_E_CLASSNOTREG},
      {"a module file that is missing", kMissingModule, CLSCTX_INPROC_SERVER, IID_IUnknown,
       CO_E_DLLNOTFOUND},
      {"a library without DllGetClassObject", kNotAServer, CLSCTX_INPROC_SERVER, IID_IUnknown,
       CO_E_ERRORINDLL},
      {"a class the module does not serve", kNotServed, CLSCTX_INPROC_SERVER, IID_IUnknown,
       CLASS_E_CLASSNOTAVAILABLE},
      {"an interface the object lacks", CLSID_TestCounter, CLSCTX_INPROC_SERVER, IID_IClassFactory,
       E_NOINTERFACE},
      {"only out-of-process servers asked for", CLSID_TestCounter, CLSCTX_LOCAL_SERVER,
       IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // the failing call cleared the output.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(
        CoCreateInstance(c.clsid, nullptr, c.context, c.iid, reinterpret_cast<void**>(&object)),
        c.expected)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
  // With nowhere to store the object, the call must return E_POINTER even though the class is
  // registered.
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
      E_POINTER);
  // Some rows get as far as loading a module, so the unused ones are freed before the test ends.
  CoFreeUnusedLibraries();
}

TEST_F(ObjectCreation, ExpandableModulePathUsesTheEnvironment) {
  const auto folder = std::filesystem::path(modulePath).parent_path().string();
  setenv("TEST_MODULE_FOLDER", folder.c_str(), 1);
  // Replaces the plain path from SetUp. With the folder variable filled in, the text is again the
  // full module path, but only if the REG_EXPAND_SZ type is honoured.
  RegisterServer(CLSID_TestCounter,
                 "%TEST_MODULE_FOLDER%/" + std::filesystem::path(modulePath).filename().string(),
                 REG_EXPAND_SZ);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  counter->Release();
  CoFreeUnusedLibraries();
  // The module reports the expanded path, with no trace of the variable.
  EXPECT_EQ(ReadLog(log), "attach " + modulePath + "\ndetach\n");
}

// A factory of the test itself, counting what is made through it.
class LocalFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = this;
      // The caller receives a reference of its own, which it must release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are only recorded: the object lives on the test's stack, so Release does not delete
  // it at zero.
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    // Counted before the refusal, so the test can see that the request arrived here.
    ++created;
    *object = nullptr;
    return E_NOTIMPL;  // enough to tell that this factory answered
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // The first reference belongs to the test itself.
  ULONG references = 1;
  int created = 0;
};

// Shows that a factory published by the process hides the registered module for the same class,
// and that revoking it brings the module back.
TEST_F(ObjectCreation, PublishedFactoriesComeBeforeTheRegistryUntilRevoked) {
  // Lives on the stack, so it has to be revoked before the test returns; the runtime holds a
  // pointer to it until then.
  LocalFactory local;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, &local, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  EXPECT_EQ(local.references, 2u);  // the runtime holds one
  void* object = nullptr;
  // E_NOTIMPL is the local factory's own answer; the registered module would have made an object.
  EXPECT_EQ(
      CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
      E_NOTIMPL);
  EXPECT_EQ(local.created, 1);
  // The registry entry was not even used to load the module.
  EXPECT_FALSE(IsLoaded(modulePath));

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Back to the test's own reference, so the creation attempt above has also given back whatever
  // it took.
  EXPECT_EQ(local.references, 1u);
  // A cookie is good for one revocation only.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);  // from the registered module again
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
}

// The first start on a thread gives S_OK and a repeated one S_FALSE, but both count and both need
// a matching CoUninitialize.
TEST(ComStarts, CountedPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // The lambda captures nothing, so it converts to a plain thread function; its result comes back
  // as the exit code.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return CoInitialize(nullptr) == S_OK ? 1 : 0; }, nullptr, 0,
      nullptr);
  // Should the thread still run after 5 seconds, its exit code would read as STILL_ACTIVE (259)
  // and the check for 1 would fail.
  WaitForSingleObject(thread, 5000);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u) << "another thread starts on its own";
  CloseHandle(thread);
  // Two calls for the two starts on this thread, the one that returned S_FALSE included.
  CoUninitialize();
  CoUninitialize();
  // S_OK shows that the count had returned to zero; one stop too few would give S_FALSE here.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace
