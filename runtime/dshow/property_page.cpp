// CBasePropertyPage: a property page's state over its dialog.
#include "platform/dshow.h"
#include "wide_string.h"

using tarvilo::dshow::WideToTaskMemory;

// Runs one dialog as a COM property page. The host hands over a site and an object, Activate
// creates the dialog, DialogProc routes its messages to OnReceiveMessage, and Apply passes pending
// edits to OnApplyChanges. m_hwnd is non-null exactly while the page is active, and Show, Move and
// Deactivate depend on it. Apply also needs the site and the object to be set.
CBasePropertyPage::CBasePropertyPage(const char* name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_TitleId(titleId), m_DialogId(dialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd != nullptr)
    DestroyWindow(m_hwnd);
  if (m_pPageSite != nullptr)
    m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IPropertyPage)
    return GetInterface(static_cast<IPropertyPage*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// Zero tells the dialog manager that the message was not handled, so its default processing
// follows.
intptr_t CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}

intptr_t CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* page = nullptr;
  if (message == WM_INITDIALOG) {
    // The page pointer arrives only with WM_INITDIALOG. Keeping it in the window lets later
    // messages find their page; any that come earlier read null and go unhandled.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (page == nullptr)
      return 1;  // a dialog made only to be measured
    // CreateDialogParamW has not returned yet, so m_hwnd is still null while this message is
    // handled; m_Dlg already gives the window.
    page->m_Dlg = window;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, DWLP_USER));
    if (page == nullptr)
      return 0;
  }
  return page->OnReceiveMessage(window, message, wParam, lParam);
}

// Setting and clearing must alternate: a second site without a null in between is refused, and so
// is clearing when none is set.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site != nullptr) {
    if (m_pPageSite != nullptr)
      return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
  } else {
    if (m_pPageSite == nullptr)
      return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (rect == nullptr)
    return E_POINTER;
  if (m_hwnd != nullptr)
    return E_UNEXPECTED;
  m_hwnd = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(static_cast<WORD>(m_DialogId)), parent,
                              DialogProc, reinterpret_cast<LPARAM>(this));
  if (m_hwnd == nullptr)
    return E_OUTOFMEMORY;
  // The derived page prepares itself once the window exists and before it is placed and shown.
  OnActivate();
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

HRESULT CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  // Called while the window still exists, so the page can still read its controls.
  OnDeactivate();
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr)
    return E_POINTER;
  WCHAR title[256];
  // A missing title string gives an empty title, not an error.
  if (LoadStringW(g_hInst, static_cast<UINT>(m_TitleId), title, 256) <= 0)
    title[0] = 0;
  *info = PROPPAGEINFO{};
  info->cb = sizeof(PROPPAGEINFO);
  // The title is allocated as task memory, which the caller frees.
  HRESULT hr = WideToTaskMemory(title, &info->pszTitle);
  if (FAILED(hr))
    return hr;
  // The page's size is its dialog's: make one, measure it, and throw it away. A page's dialog
  // is a child window, which Windows makes only with a parent: the desktop's, hidden.
  HWND measured = CreateDialogParamW(g_hInst, MAKEINTRESOURCEW(static_cast<WORD>(m_DialogId)),
                                     GetDesktopWindow(), DialogProc, 0);
  // When the dialog cannot be made, the size stays 0 by 0 and the call still succeeds.
  if (measured != nullptr) {
    RECT box{};
    if (GetWindowRect(measured, &box)) {
      info->size.cx = box.right - box.left;
      info->size.cy = box.bottom - box.top;
    }
    DestroyWindow(measured);
  }
  return S_OK;
}

// One object connects the page and zero disconnects it. The flag kept here is what Apply checks.
HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (objects == nullptr || objects[0] == nullptr)
      return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(objects[0]);
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;  // a page edits one object
}

HRESULT CBasePropertyPage::Show(UINT showCommand) {
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  const int command = static_cast<int>(showCommand);
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) {
    return E_INVALIDARG;
  }
  ShowWindow(m_hwnd, command);
  return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT rect) {
  if (rect == nullptr)
    return E_POINTER;
  if (m_hwnd == nullptr)
    return E_UNEXPECTED;
  // MoveWindow takes a width and height, not corners: left 10 and right 110 give a width of 100.
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             TRUE);
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr)
    return E_UNEXPECTED;
  if (!m_bDirty)
    return S_OK;
  HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty, so the next Apply tries again.
  if (SUCCEEDED(hr))
    m_bDirty = FALSE;
  return hr;
}
