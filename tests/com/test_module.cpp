// A tiny in-process server: one class (a counter object) behind a class factory, counting its
// live objects and locks for DllCanUnloadNow. DllMain appends "attach PATH" and "detach" to
// the file that TEST_MODULE_LOG names, so that the tests see the entry routine's calls.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/win32.h"
#include "test_module.h"

namespace {

// Hands out one class through two exported entry points: DllGetClassObject makes a factory, the
// factory's CreateInstance makes the counter, and each new object reaches its caller through its
// own QueryInterface. Both classes raise liveObjects in the constructor and lower it in the
// destructor, while LockServer moves serverLocks. DllCanUnloadNow reads both numbers, so a missed
// Release or an unmatched lock keeps the answer at S_FALSE.
std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};

// Opens and closes the file on every call, so each line is written out before the call returns.
// With the variable unset, or a file that does not open, nothing is logged.
void Log(const char* text) {
  if (const char* path = std::getenv("TEST_MODULE_LOG"); path != nullptr) {
    if (FILE* log = std::fopen(path, "a"); log != nullptr) {
      std::fprintf(log, "%s\n", text);
      std::fclose(log);
    }
  }
}

class Counter : public ITestCounter {
 public:
  Counter() { ++liveObjects; }
  virtual ~Counter() { --liveObjects; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_ITestCounter) {
      *object = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override {
    // Kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --references;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  LONG Value() override { return 42; }

 private:
  std::atomic<ULONG> references{1};
};

class Factory : public IClassFactory {
 public:
  Factory() { ++liveObjects; }
  virtual ~Factory() { --liveObjects; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override {
    const ULONG left = --references;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    // The new counter holds one reference, its creator's. A successful query makes it 2 and the
    // release below leaves 1 for the caller. If the query refuses the interface, that release
    // takes the count from 1 to 0 and deletes the counter.
    auto* counter = new Counter;
    const HRESULT hr = counter->QueryInterface(riid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    serverLocks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  std::atomic<ULONG> references{1};
};

}  // namespace

TARVILO_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(instance, path, MAX_PATH);
    char line[MAX_PATH + 16];
    std::snprintf(line, sizeof(line), "attach %s", path);
    Log(line);
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    Log("detach");
  }
  return TRUE;
}

TARVILO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  *object = nullptr;
  if (clsid != CLSID_TestCounter) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // The same hand-over as in CreateInstance: a refused interface deletes the factory again.
  auto* factory = new Factory;
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

TARVILO_EXPORT HRESULT DllCanUnloadNow() {
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
