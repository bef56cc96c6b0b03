// tarvilo-page-clicker BOX...: a person at the property page, for the checks under a display
// server. Waits (up to 30 s) for a window of this desktop that holds a check box captioned
// BOX, clicks each BOX named, then the frame's OK, and waits until the frame has closed. Each
// click is a BM_CLICK, which the control answers as it does a click of the mouse. Exit 0 when
// all that happened; 1, with what was seen, when not.
//
// tarvilo-page-clicker --frame BOX...: is the frame itself: the filter's page (from the
// registered module) in a window of this program's own, each BOX clicked, and Apply, as a
// frame calls it for OK.
//
// tarvilo-page-clicker --system-frame plain|filter: opens the system's property frame on a
// page that writes down every call the frame makes to it (see logged_page.h), for a second
// clicker to click.
#include <ole2.h>
#include <strmif.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logged_page.h"

namespace {

struct Search {
  std::string caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindChild(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  char text[64] = {};
  char kind[32] = {};
  GetWindowTextA(window, text, sizeof text);
  GetClassNameA(window, kind, sizeof kind);
  if (_stricmp(kind, "Button") == 0 && search->caption == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The first control below `top` (at any depth) that is a button captioned `caption`.
HWND FindButton(HWND top, const std::string& caption) {
  Search search{caption};
  EnumChildWindows(top, FindChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Frame {
  std::string box;
  HWND frame = nullptr;
  std::vector<std::string> seen;  // the captions of the top-level windows, for a failure
};

BOOL CALLBACK FindFrame(HWND window, LPARAM parameter) {
  auto* frame = reinterpret_cast<Frame*>(parameter);
  if (!IsWindowVisible(window)) {
    return TRUE;
  }
  char text[128] = {};
  GetWindowTextA(window, text, sizeof text);
  frame->seen.emplace_back(text);
  if (FindButton(window, frame->box) != nullptr) {
    frame->frame = window;
    return FALSE;
  }
  return TRUE;
}

// The page's site: counts the page's reports that it has changes.
class Site final : public IPropertyPageSite {
 public:
  int dirty = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *object = static_cast<IPropertyPageSite*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
    dirty += (flags & PROPPAGESTATUS_DIRTY) != 0 ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
    *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  virtual ~Site() = default;
};

int BeTheFrame(int count, char** boxes) {
  CoInitialize(nullptr);
  CLSID source{};
  CLSIDFromString(L"{FE6163DD-FBE4-451A-9ADF-E30F1736D739}", &source);
  IUnknown* filter = nullptr;
  ISpecifyPropertyPages* specify = nullptr;
  CAUUID pages{};
  IPropertyPage* page = nullptr;
  HRESULT hr = CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&filter));
  if (SUCCEEDED(hr)) {
    hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  }
  if (SUCCEEDED(hr)) {
    hr = specify->GetPages(&pages);
  }
  if (SUCCEEDED(hr)) {
    hr = pages.cElems >= 1 ? CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IPropertyPage, reinterpret_cast<void**>(&page))
                           : E_FAIL;
  }
  if (FAILED(hr)) {
    std::fprintf(stderr, "no property page: 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  Site site;
  HWND window = CreateWindowExA(0, "STATIC", "Tarvilo page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                400, 300, nullptr, nullptr, nullptr, nullptr);
  PROPPAGEINFO info{};
  info.cb = sizeof info;
  page->GetPageInfo(&info);
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  RECT place{0, 0, info.size.cx, info.size.cy};
  int status = 0;
  if (window == nullptr || FAILED(page->SetPageSite(&site)) ||
      FAILED(page->SetObjects(1, &filter)) || FAILED(page->Activate(window, &place, FALSE))) {
    std::fprintf(stderr, "the page did not open in a window\n");
    status = 1;
  }
  for (int i = 0; status == 0 && i < count; ++i) {
    HWND box = FindButton(window, boxes[i]);
    if (box == nullptr) {
      std::fprintf(stderr, "the page has no %s box\n", boxes[i]);
      status = 1;
      break;
    }
    const LRESULT before = SendMessageA(box, BM_GETCHECK, 0, 0);
    SendMessageA(box, BM_CLICK, 0, 0);
    const LRESULT after = SendMessageA(box, BM_GETCHECK, 0, 0);
    std::printf("%s: %s -> %s\n", boxes[i], before == BST_CHECKED ? "on" : "off",
                after == BST_CHECKED ? "on" : "off");
  }
  if (status == 0 && (site.dirty == 0 || page->IsPageDirty() != S_OK)) {
    std::fprintf(stderr, "the page did not report its changes\n");
    status = 1;
  }
  if (status == 0 && FAILED(hr = page->Apply())) {
    std::fprintf(stderr, "Apply: 0x%08lx\n", static_cast<unsigned long>(hr));
    status = 1;
  }
  page->Deactivate();
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  page->Release();
  CoTaskMemFree(pages.pElems);
  specify->Release();
  filter->Release();
  if (window != nullptr) {
    DestroyWindow(window);
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--frame") == 0) {
    return BeTheFrame(argc - 2, argv + 2);
  }
  const bool systemFrame = argc >= 2 && std::strcmp(argv[1], "--system-frame") == 0;
  if (systemFrame && argc == 3 &&
      (std::strcmp(argv[2], "plain") == 0 || std::strcmp(argv[2], "filter") == 0)) {
    return ShowLoggedPage(std::strcmp(argv[2], "plain") == 0);
  }
  if (argc < 2 || systemFrame) {
    std::fprintf(stderr,
                 "usage: tarvilo-page-clicker [--frame] BOX...\n"
                 "       tarvilo-page-clicker --system-frame plain|filter\n");
    return 2;
  }
  Frame frame{argv[1]};
  for (int tries = 0; tries < 300 && frame.frame == nullptr; ++tries) {
    frame.seen.clear();
    EnumWindows(FindFrame, reinterpret_cast<LPARAM>(&frame));
    if (frame.frame == nullptr) {
      Sleep(100);
    }
  }
  if (frame.frame == nullptr) {
    std::string seen;
    for (const std::string& caption : frame.seen) {
      seen += " '" + caption + "'";
    }
    std::fprintf(stderr, "no window with a %s box; windows:%s\n", argv[1], seen.c_str());
    return 1;
  }
  char title[128] = {};
  GetWindowTextA(frame.frame, title, sizeof title);
  for (int i = 1; i < argc; ++i) {
    HWND box = FindButton(frame.frame, argv[i]);
    if (box == nullptr) {
      std::fprintf(stderr, "'%s' has no %s box\n", title, argv[i]);
      return 1;
    }
    const LRESULT before = SendMessageA(box, BM_GETCHECK, 0, 0);
    SendMessageA(box, BM_CLICK, 0, 0);
    const LRESULT after = SendMessageA(box, BM_GETCHECK, 0, 0);
    std::printf("%s: %s -> %s\n", argv[i], before == BST_CHECKED ? "on" : "off",
                after == BST_CHECKED ? "on" : "off");
  }
  HWND ok = GetDlgItem(frame.frame, IDOK);
  if (ok == nullptr) {
    std::fprintf(stderr, "'%s' has no OK button\n", title);
    return 1;
  }
  SendMessageA(ok, BM_CLICK, 0, 0);
  for (int tries = 0; tries < 30 && IsWindow(frame.frame); ++tries) {
    Sleep(100);
  }
  if (IsWindow(frame.frame)) {
    // Seen with Wine 8's frame around a page of no size: the sheet stayed open after the
    // first OK, until a further message came to its loop (a click of the mouse brings some).
    std::printf("still open after OK; OK again\n");
    PostMessageA(frame.frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ok));
  }
  for (int tries = 0; tries < 30 && IsWindow(frame.frame); ++tries) {
    Sleep(100);
  }
  if (IsWindow(frame.frame)) {
    std::fprintf(stderr, "'%s' stayed open after OK\n", title);
    return 1;
  }
  std::printf("OK in '%s'\n", title);
  return 0;
}
