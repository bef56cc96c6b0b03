// The module's share of the base classes: entry routine, class factory over g_Templates,
// unload check, and registration of COM servers and filters.
#include <atomic>
#include <new>
#include <string>

#include "platform/dshow.h"
#include "simple_com_object.h"

using tarvilo::dshow::ComObject;

// Set on process attach, before the init routines of the templates run. Registration reads the
// module's path through it, and property pages load their dialogs and titles with it.
HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = 0;

namespace {

// Raised and lowered by LockServer. Together with the live-object count it decides whether the
// module may be unloaded.
std::atomic<LONG> factoryLocks{0};

// The class factory of one factory-table entry; a counted base-class object.
class ClassFactory final : public ComObject<IClassFactory, IID_IClassFactory>, public CBaseObject {
 public:
  // The entry is kept by pointer, so it must outlive the factory; AMovieDllGetClassObject passes
  // elements of g_Templates. As a CBaseObject, a factory still held by a client also blocks
  // unloading.
  explicit ClassFactory(const CFactoryTemplate* entry)
      : CBaseObject("class factory"), entry_(entry) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    // An aggregated object hands out only its non-delegating IUnknown.
    if (outer != nullptr && riid != IID_IUnknown)
      return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* created = entry_->CreateInstance(outer, &hr);
    // A creator that returns null without setting an error is taken to have run out of memory.
    if (created == nullptr)
      return SUCCEEDED(hr) ? E_OUTOFMEMORY : hr;
    // No reference has been handed out at this point, so the half-built object is deleted
    // directly.
    if (FAILED(hr)) {
      delete created;
      return hr;
    }
    // A temporary reference holds the object during the query. If the query succeeds, the caller's
    // reference survives the release below; if it fails, that release drops the last one and
    // deletes the object. The non-delegating calls are needed because the ordinary ones would
    // count on the outer object.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(riid, object);
    created->NonDelegatingRelease();
    return hr;
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++factoryLocks;
    } else {
      --factoryLocks;
    }
    return S_OK;
  }

 private:
  const CFactoryTemplate* entry_;
};

// "CLSID\{...}" for a class identifier.
std::string ClassKeyName(const CLSID& clsid) {
  // A GUID in text form is 38 characters with its braces and hyphens, so 40 units leave room for
  // the terminator.
  OLECHAR wide[40];
  StringFromGUID2(clsid, wide, 40);
  std::string name = "CLSID\\";
  // The text holds only hexadecimal digits, braces and hyphens, so narrowing each unit loses
  // nothing.
  for (int i = 0; i < 40 && wide[i] != 0; ++i)
    name += static_cast<char>(wide[i]);
  return name;
}

// Win32 error codes are positive and would pass SUCCEEDED if they were returned as they are.
HRESULT FromStatus(LONG status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Deletes a key with everything under it; a key that is not there is no failure.
LONG DeleteKeyTree(HKEY root, const std::basic_string<WCHAR>& path) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (status == ERROR_FILE_NOT_FOUND)
    return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS)
    return status;
  for (;;) {
    WCHAR child[256];
    // In and out: the call reads the buffer's size and writes the name's length without the
    // terminator, so it is set again each round.
    DWORD childChars = 256;
    // Always the first child: the one before was deleted.
    if (RegEnumKeyExW(key, 0, child, &childChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    status = DeleteKeyTree(root, path + OLESTR("\\") + std::basic_string<WCHAR>(child, childChars));
    if (status != ERROR_SUCCESS) {
      RegCloseKey(key);
      return status;
    }
  }
  RegCloseKey(key);
  // RegDeleteKeyW refuses a key that still has subkeys, which is why the children went first.
  status = RegDeleteKeyW(root, path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

BOOL DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the size is filled in beforehand.
    version.dwOSVersionInfoSize = sizeof(version);
    g_amPlatform = GetVersionExA(&version) ? version.dwPlatformId : 1;
    // Stored before the loop so that an init routine can already use the module handle.
    g_hInst = instance;
    for (int i = 0; i < g_cTemplates; ++i) {
      if (g_Templates[i].m_lpfnInit != nullptr) {
        g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
      }
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    // The same routines run again with FALSE, in the same order as on attach.
    for (int i = 0; i < g_cTemplates; ++i) {
      if (g_Templates[i].m_lpfnInit != nullptr) {
        g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
      }
    }
  }
  return TRUE;
}

HRESULT AMovieDllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory)
    return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].IsClassID(clsid))
      continue;
    auto* factory = new (std::nothrow) ClassFactory(&g_Templates[i]);
    if (factory == nullptr)
      return E_OUTOFMEMORY;
    // A new factory starts at zero references; this one belongs to the caller.
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AMovieDllCanUnloadNow() {
  return factoryLocks.load() == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE;
}

// Writes CLSID\{...} with the description as its default value, and below it the server subkey
// with the file name and the threading model. Each step runs only if the one before succeeded, and
// the first error is returned. Only the description may be null.
HRESULT AMovieSetupRegisterServer(const CLSID& clsid, LPCWSTR description, LPCSTR fileName,
                                  LPCSTR threadingModel, LPCSTR serverType) {
  const std::string classKey = ClassKeyName(clsid);
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    return FromStatus(status);
  if (description != nullptr) {
    DWORD units = 0;
    while (description[units] != 0)
      ++units;
    // Registry sizes are in bytes and include the terminator: a two-character description takes (2
    // + 1) * 2 = 6 bytes.
    status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                            (units + 1) * sizeof(WCHAR));
  }
  HKEY server = nullptr;
  if (status == ERROR_SUCCESS) {
    status = RegCreateKeyExA(key, serverType, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &server, nullptr);
  }
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(fileName),
                            static_cast<DWORD>(std::char_traits<char>::length(fileName) + 1));
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExA(
          server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(threadingModel),
          static_cast<DWORD>(std::char_traits<char>::length(threadingModel) + 1));
    }
    RegCloseKey(server);
  }
  RegCloseKey(key);
  return FromStatus(status);
}

HRESULT AMovieSetupUnregisterServer(const CLSID& clsid) {
  const std::string classKey = ClassKeyName(clsid);
  return FromStatus(
      DeleteKeyTree(HKEY_CLASSES_ROOT, std::basic_string<WCHAR>(classKey.begin(), classKey.end())));
}

// Registering writes the COM servers first and the filter mapper's entries second; unregistering
// goes the other way round. The first failure ends the run.
HRESULT AMovieDllRegisterServer2(BOOL registering) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(g_hInst, path, MAX_PATH);
  // A length equal to the buffer's size means the path was cut off, and a cut path must not reach
  // the registry.
  if (length == 0 || length >= MAX_PATH)
    return E_FAIL;

  HRESULT hr = S_OK;
  if (registering) {
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path);
      if (FAILED(hr))
        return hr;
    }
  }

  // CoInitialize also succeeds when COM is already running on the thread, and each success needs
  // its own CoUninitialize. When it fails because the thread uses another threading model, COM
  // still works but must not be shut down here.
  const bool comStarted = SUCCEEDED(CoInitialize(nullptr));
  IFilterMapper2* mapper = nullptr;
  hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                        reinterpret_cast<void**>(&mapper));
  if (SUCCEEDED(hr)) {
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
      const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
      // A template without filter data is a plain COM server and has no entry in the mapper.
      if (setup == nullptr)
        continue;
      if (registering) {
        REGFILTER2 data{};
        // Version 1 selects the cPins and rgPins members of the structure.
        data.dwVersion = 1;
        data.dwMerit = setup->dwMerit;
        data.cPins = setup->nPins;
        data.rgPins = MapperPins(setup->lpPin);
        hr = mapper->RegisterFilter(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, nullptr,
                                    &CLSID_LegacyAmFilterCategory, nullptr, &data);
      } else {
        hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr,
                                      *g_Templates[i].m_ClsID);
        // A filter the mapper does not know counts as removed, so unregistering twice succeeds.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
          hr = S_OK;
      }
    }
    // The mapper must be released before CoUninitialize, which may unload the server behind it.
    mapper->Release();
  }
  if (comStarted)
    CoUninitialize();
  if (FAILED(hr))
    return hr;

  if (!registering) {
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
      if (FAILED(hr))
        return hr;
    }
  }
  return hr;
}
