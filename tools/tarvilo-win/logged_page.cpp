// The system's property frame (OleCreatePropertyFrame) around a page that writes down every
// call the frame makes to it, with the answer. The page is either a plain one of this
// program's own (one "Plain" box, dirty once clicked, Apply S_OK) or a go-between in front of
// the registered filter's page, so that the same frame's calls to both can be compared. Each
// call is a line on stdout and a debug string ("page: ..."); the plain page's Apply is the
// only place that says "applied".
#include "logged_page.h"

#include <olectl.h>
#include <strmif.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// {5D2C64A1-6E0B-4C51-9A43-2F0E0B7C1D31}: only ever registered while this program runs.
constexpr CLSID kLoggedPageClsid = {
    0x5d2c64a1, 0x6e0b, 0x4c51, {0x9a, 0x43, 0x2f, 0x0e, 0x0b, 0x7c, 0x1d, 0x31}};
// Activate gives the box this id, and WindowProc finds it again in the low word of WM_COMMAND's
// wParam.
constexpr int kPlainBoxId = 1001;

// The flush after each line keeps the log in step with the calls when stdout is a pipe or a file,
// where the C library would otherwise hold lines back until its buffer filled.
void Log(const std::string& line) {
  const std::string text = "page: " + line + "\n";
  OutputDebugStringA(text.c_str());
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// HRESULT is signed, so the cast makes failures print as eight plain hex digits: E_NOTIMPL gives
// 0x80004001, S_FALSE gives 0x00000001. Ten characters and the terminator fit the 16 bytes.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// Four interfaces get a readable name; any other id becomes its GUID text in braces, or "?" when
// StringFromIID fails.
std::string Name(REFIID riid) {
  if (riid == IID_IUnknown)
    return "IUnknown";
  if (riid == IID_IPropertyPage)
    return "IPropertyPage";
  if (riid == IID_IPropertyPage2)
    return "IPropertyPage2";
  if (riid == IID_IPropertyPageSite)
    return "IPropertyPageSite";
  LPOLESTR text = nullptr;
  std::string name = "?";
  if (SUCCEEDED(StringFromIID(riid, &text))) {
    // A GUID in braces has 38 characters, so 64 bytes hold it with its terminator. The wide text
    // is COM's allocation and goes back through CoTaskMemFree.
    char narrow[64] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    name = narrow;
    CoTaskMemFree(text);
  }
  return name;
}

// Hands hr back unchanged, so a method can log and return in one statement. The wrapped call is an
// argument and has finished before Log runs: lines from calls nested in it, such as a page calling
// its site during Activate, stand above the line of the outer call.
HRESULT Logged(const std::string& call, HRESULT hr) {
  Log(call + " -> " + Hex(hr));
  return hr;
}

// The frame's site, passed on to the page behind: writes down what the page reports.
class LoggedSite final : public IPropertyPageSite {
 public:
  // Holds its own reference on the frame's site until the destructor. The count starts at 1, and
  // that first reference belongs to the caller of new, LoggedPage::SetPageSite.
  explicit LoggedSite(IPropertyPageSite* site) : site_(site) { site_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *object = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    // Other interfaces come straight from the frame's site, so calls made through them bypass the
    // log.
    return site_->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because count_ is gone once the object has deleted itself.
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    return Logged("site OnStatusChange(" + std::to_string(flags) + ")",
                  site_->OnStatusChange(flags));
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    return Logged("site GetLocaleID", site_->GetLocaleID(locale));
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
    return Logged("site GetPageContainer", site_->GetPageContainer(container));
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override {
    return Logged("site TranslateAccelerator", site_->TranslateAccelerator(message));
  }

 private:
  // Private, so the object can live only on the heap and end through Release.
  ~LoggedSite() { site_->Release(); }
  IPropertyPageSite* site_;
  LONG count_ = 1;
};

// A page with one box, as plain as a page can be; or, with `inner`, the filter's page.
class LoggedPage final : public IPropertyPage {
 public:
  // Takes over the caller's reference on inner without an AddRef; the destructor releases it. Null
  // selects the plain page, and the page methods below branch on that.
  explicit LoggedPage(IPropertyPage* inner) : inner_(inner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    HRESULT hr = E_NOINTERFACE;
    // Nothing is passed on to the page behind: IPropertyPage2, for one, is refused even if that
    // page has it, so the frame keeps calling through this object.
    if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
      *object = static_cast<IPropertyPage*>(this);
      AddRef();
      hr = S_OK;
    }
    return Logged("QueryInterface(" + Name(riid) + ")", hr);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&count_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&count_);
    if (left == 0) {
      Log("released");
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
    if (site_ != nullptr)
      site_->Release();
    // The page behind receives the wrapper and not the frame's own site, so what it reports is
    // logged too. An earlier wrapper that it still holds lives on until it lets go. A null site is
    // passed on as null.
    site_ = site != nullptr ? new LoggedSite(site) : nullptr;
    return Logged(site != nullptr ? "SetPageSite(site)" : "SetPageSite(null)",
                  inner_ != nullptr ? inner_->SetPageSite(site_) : S_OK);
  }
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override {
    // Gives text such as "Activate(modal 1, 200x100)". The rectangle may be null here; the plain
    // page refuses that further down.
    std::string call = "Activate(modal " + std::to_string(modal) + ", " +
                       (rect != nullptr ? std::to_string(rect->right - rect->left) + "x" +
                                              std::to_string(rect->bottom - rect->top)
                                        : std::string("no rect")) +
                       ")";
    if (inner_ != nullptr)
      return Logged(call, inner_->Activate(parent, rect, modal));
    if (rect == nullptr)
      return Logged(call, E_POINTER);
    // The page travels as the creation parameter to WindowProc, which stores it. The window starts
    // without WS_VISIBLE and is shown once its box exists; WS_EX_CONTROLPARENT lets Tab reach the
    // box inside. ShowLoggedPage must have registered the class before this.
    window_ = CreateWindowExA(WS_EX_CONTROLPARENT, kClass, "", WS_CHILD, rect->left, rect->top,
                              rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                              GetModuleHandleA(nullptr), this);
    if (window_ == nullptr)
      return Logged(call, E_OUTOFMEMORY);
    CreateWindowExA(0, "BUTTON", "Plain", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10,
                    10, 120, 20, window_, reinterpret_cast<HMENU>(kPlainBoxId),
                    GetModuleHandleA(nullptr), nullptr);
    ShowWindow(window_, SW_SHOWNORMAL);
    return Logged(call, S_OK);
  }
  HRESULT STDMETHODCALLTYPE Deactivate() override {
    if (inner_ != nullptr)
      return Logged("Deactivate", inner_->Deactivate());
    if (window_ != nullptr)
      DestroyWindow(window_);
    // With the handle cleared, a second Deactivate does nothing, Show answers E_UNEXPECTED, and
    // Activate can make a fresh window.
    window_ = nullptr;
    return Logged("Deactivate", S_OK);
  }
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
    if (inner_ != nullptr) {
      // The size is read only after a success; otherwise the line says "GetPageInfo()".
      const HRESULT hr = inner_->GetPageInfo(info);
      return Logged("GetPageInfo(" +
                        (SUCCEEDED(hr) && info != nullptr
                             ? std::to_string(info->size.cx) + "x" + std::to_string(info->size.cy)
                             : std::string()) +
                        ")",
                    hr);
    }
    if (info == nullptr)
      return Logged("GetPageInfo", E_POINTER);
    *info = PROPPAGEINFO{};
    info->cb = sizeof *info;
    static const WCHAR kTitle[] = L"Plain";
    // The caller frees the title with CoTaskMemFree, so it can't point at the static text. sizeof
    // counts bytes with the terminator: six wide characters, 12 bytes.
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
    if (info->pszTitle != nullptr)
      CopyMemory(info->pszTitle, kTitle, sizeof kTitle);
    // In pixels. The box ends at 10 + 120 = 130 across and 10 + 20 = 30 down, well inside.
    info->size.cx = 200;
    info->size.cy = 100;
    return Logged("GetPageInfo(200x100)", S_OK);
  }
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
    return Logged("SetObjects(" + std::to_string(count) + ")",
                  inner_ != nullptr ? inner_->SetObjects(count, objects) : S_OK);
  }
  HRESULT STDMETHODCALLTYPE Show(UINT command) override {
    const std::string call = "Show(" + std::to_string(command) + ")";
    if (inner_ != nullptr)
      return Logged(call, inner_->Show(command));
    if (window_ != nullptr)
      ShowWindow(window_, static_cast<int>(command));
    return Logged(call, window_ != nullptr ? S_OK : E_UNEXPECTED);
  }
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
    if (inner_ != nullptr)
      return Logged("Move", inner_->Move(rect));
    if (window_ != nullptr && rect != nullptr)
      MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                 TRUE);
    return Logged("Move", S_OK);
  }
  HRESULT STDMETHODCALLTYPE IsPageDirty() override {
    // S_OK means dirty and S_FALSE clean. Both are success codes, so SUCCEEDED can't tell them
    // apart.
    return Logged("IsPageDirty",
                  inner_ != nullptr ? inner_->IsPageDirty() : (dirty_ ? S_OK : S_FALSE));
  }
  HRESULT STDMETHODCALLTYPE Apply() override {
    if (inner_ != nullptr)
      return Logged("Apply", inner_->Apply());
    // The text depends on dirty_, so it is logged before the flag is cleared. A second Apply
    // without a click in between says "nothing changed".
    Log(dirty_ ? "applied: Plain changed" : "applied: nothing changed");
    dirty_ = false;
    return Logged("Apply", S_OK);
  }
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR folder) override {
    return Logged("Help", inner_ != nullptr ? inner_->Help(folder) : E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override {
    // S_FALSE says that the page did not use the message, which leaves it to the frame.
    return Logged(
        "TranslateAccelerator(" + std::to_string(message != nullptr ? message->message : 0) + ")",
        inner_ != nullptr ? inner_->TranslateAccelerator(message) : S_FALSE);
  }

  static constexpr char kClass[] = "TarviloPlainPage";

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer is stored during creation, and the message still goes on to DefWindowProcA,
    // whose answer lets the creation continue.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Null until WM_NCCREATE has been handled. The pointer holds no reference, so the page has to
    // outlive its window, which Deactivate destroys.
    auto* page = reinterpret_cast<LoggedPage*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (page != nullptr && message == WM_COMMAND && LOWORD(wParam) == kPlainBoxId &&
        HIWORD(wParam) == BN_CLICKED) {
      Log("Plain clicked");
      // Set before the site is told, since the frame may ask IsPageDirty from inside
      // OnStatusChange. Each click counts: ticking and unticking the box still leaves the page
      // dirty until Apply.
      page->dirty_ = true;
      if (page->site_ != nullptr)
        page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
      return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }

 private:
  ~LoggedPage() {
    if (site_ != nullptr)
      site_->Release();
    if (inner_ != nullptr)
      inner_->Release();
  }
  IPropertyPage* inner_;
  IPropertyPageSite* site_ = nullptr;
  HWND window_ = nullptr;
  bool dirty_ = false;
  LONG count_ = 1;
};

// Makes the logged page; the filter's page behind it is made anew each time, as the frame
// would make it.
class Factory final : public IClassFactory {
 public:
  // Keeps the pointer, not a copy, so the CLSID must outlive the factory. Null makes plain pages.
  explicit Factory(const CLSID* inner) : inner_(inner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the factory lives on ShowLoggedPage's stack and must not
  // delete itself; QueryInterface skips AddRef for the same reason.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    IPropertyPage* inner = nullptr;
    if (inner_ != nullptr) {
      const HRESULT hr = CoCreateInstance(*inner_, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                          reinterpret_cast<void**>(&inner));
      // Without the filter's page no LoggedPage is made; falling through with a null inner would
      // quietly show the plain page instead.
      if (FAILED(hr))
        return Logged("the filter's page", hr);
    }
    auto* page = new LoggedPage(inner);
    // The page starts at count 1, a successful QueryInterface makes it 2, and Release leaves the
    // caller's 1. If riid is refused, Release brings it to 0 and the page goes, together with the
    // inner page it took over.
    const HRESULT hr = page->QueryInterface(riid, object);
    page->Release();
    return Logged("CreateInstance(" + Name(riid) + ")", hr);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  virtual ~Factory() = default;

 private:
  const CLSID* inner_;
};

}  // namespace

int ShowLoggedPage(bool plain) {
  CoInitialize(nullptr);
  WNDCLASSA kind{};
  kind.lpfnWndProc = LoggedPage::WindowProc;
  kind.hInstance = GetModuleHandleA(nullptr);
  // A class brush may be a system colour index plus one, cast to a brush handle.
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  kind.lpszClassName = LoggedPage::kClass;
  RegisterClassA(&kind);

  IUnknown* object = nullptr;
  CLSID filterPage{};
  CAUUID pages{};
  HRESULT hr = S_OK;
  if (plain) {
    // The plain page edits nothing; any object does.
    IStream* stream = nullptr;
    // With a null handle and TRUE the stream allocates its own memory and frees it at its last
    // Release.
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    object = stream;
  } else {
    CLSID source{};
    CLSIDFromString(L"{FE6163DD-FBE4-451A-9ADF-E30F1736D739}", &source);
    ISpecifyPropertyPages* specify = nullptr;
    // Each step runs only if the one before succeeded, so hr keeps the first failure.
    hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr))
      hr = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
    if (SUCCEEDED(hr))
      hr = specify->GetPages(&pages);
    // A filter may answer with an empty list, and pElems[0] needs at least one entry. Further
    // pages are ignored.
    if (SUCCEEDED(hr) && pages.cElems < 1)
      hr = E_FAIL;
    if (SUCCEEDED(hr))
      filterPage = pages.pElems[0];
    if (specify != nullptr)
      specify->Release();
    // pages was zeroed, so this frees null when GetPages was not reached, which CoTaskMemFree
    // accepts.
    CoTaskMemFree(pages.pElems);
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "no object for the page: %s\n", Hex(hr).c_str());
    return 1;
  }
  Factory factory(plain ? nullptr : &filterPage);
  DWORD cookie = 0;
  // Lets the frame's request for this CLSID find the factory within this process, with no registry
  // entry. REGCLS_MULTIPLEUSE keeps the registration good for repeated requests.
  hr = CoRegisterClassObject(kLoggedPageClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                             &cookie);
  if (SUCCEEDED(hr)) {
    CLSID page = kLoggedPageClsid;
    // Modal: the frame creates, drives and releases the page before this returns.
    hr = OleCreatePropertyFrame(nullptr, 0, 0, plain ? L"Plain" : L"Tarvilo", 1, &object, 1, &page,
                                0, 0, nullptr);
    Log("OleCreatePropertyFrame -> " + Hex(hr));
    // COM must drop the factory before it goes out of scope.
    CoRevokeClassObject(cookie);
  }
  object->Release();
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "the frame: %s\n", Hex(hr).c_str());
    return 1;
  }
  return 0;
}
