/*
 * Takes a property page through its whole life: site, object, activation, changes, apply,
 * deactivation and release. Site plays the frame and keeps the last status it was told, while
 * RecordingPage appends a word to calls in each hook. Comparing that string at the end checks
 * which hooks ran and in what order. The dialog and title come from resource tables, which have to
 * be registered before the page is activated.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/dshow.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct Site final : IPropertyPageSite {
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // The site lives on the test's stack, so reaching zero must not delete it; the test reads refs
  // to see whether the page holds a reference.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT OnStatusChange(DWORD flags) override {
    lastStatus = flags;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  LONG refs = 1;
  DWORD lastStatus = 0;
};
#pragma GCC diagnostic pop

class RecordingPage final : public CBasePropertyPage {
 public:
  // 104 and 101 are the identifiers in kDialog and kTitle below and have to stay in step with
  // them.
  RecordingPage() : CBasePropertyPage("page", nullptr, 104, 101) {}
  HRESULT OnConnect(IUnknown* object) override {
    calls += object != nullptr ? "connect " : "connect(null) ";
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    calls += "disconnect ";
    return S_OK;
  }
  HRESULT OnActivate() override {
    calls += "activate ";
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    calls += "deactivate ";
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    calls += "apply ";
    return applyResult;
  }
  intptr_t OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_INITDIALOG)
      calls += "init ";
    if (message == WM_COMMAND) {
      // The page marks itself changed and then tells the site, if there is one. IsPageDirty and
      // Apply go by this flag.
      m_bDirty = TRUE;
      if (m_pPageSite != nullptr)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      return 1;
    }
    // Messages not handled above go on to the base class, including WM_INITDIALOG after it has
    // been logged.
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }
  HWND Dialog() const { return m_hwnd; }
  std::string calls;
  HRESULT applyResult = S_OK;
};

// The program's own dialog 104 and title string 101, as a module would carry them.
const DialogItemResource kBox[] = {{0, 0, 0x50010003, 7, 7, 70, 10, 1001, u"BUTTON", u"Box"}};
const DialogResource kDialog = {104, 1, 0xFFFF, 0, 0, 0x40000048,      0, 0,   84, 94,
                                u"", 8, 0,      0, 0, u"MS Shell Dlg", 1, kBox};
const StringResource kTitle[] = {{101, u"Page Title"}};
// Each count stands before its table, one dialog and one string, and must grow with it.
const ModuleResources kResources = {1, &kDialog, 1, kTitle, nullptr};

TEST(PropertyPage, ObjectsActivationAndApply) {
  ASSERT_TRUE(TarviloRegisterModuleResources(&kResources));
  auto* page = new RecordingPage;
  // Takes the creator's reference. Without it, the release of the queried interface below would
  // drop the last one and delete the page.
  page->NonDelegatingAddRef();
  IPropertyPage* pageInterface = nullptr;
  ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage,
                                              reinterpret_cast<void**>(&pageInterface)),
            S_OK);
  pageInterface->Release();

  Site site;
  IUnknown* object = &site;
  EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);  // no object, no site yet
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(site.refs, 2);
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);

  RECT rect{0, 0, 100, 80};
  EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);  // not active
  ASSERT_EQ(page->Activate(nullptr, &rect, FALSE), S_OK);
  ASSERT_NE(page->Dialog(), nullptr);
  EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);
  EXPECT_EQ(page->Show(77), E_INVALIDARG);

  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Apply(), S_OK);                  // clean: OnApplyChanges is not called
  // SendMessageW returns only after the page has handled the message, so the flag and the site's
  // status can be checked at once.
  SendMessageW(page->Dialog(), WM_COMMAND, 0, 0);  // a click
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(site.lastStatus, PROPPAGESTATUS_DIRTY);
  // Makes the hook fail, to see that Apply returns its error and does not clear the flag.
  page->applyResult = E_FAIL;
  EXPECT_EQ(page->Apply(), E_FAIL);
  EXPECT_EQ(page->IsPageDirty(), S_OK);  // a failed apply leaves the page dirty
  page->applyResult = S_OK;
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(page->Dialog(), nullptr);
  EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
  // Passing no objects disconnects the current one; the refused call after it adds nothing to
  // calls.
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetObjects(2, &object), E_UNEXPECTED);

  // Apply ran three times with the object set but is logged twice, for the failure and the
  // success; the clean page skipped the hook. The refused calls left no trace either.
  EXPECT_EQ(page->calls, "connect init activate apply apply deactivate disconnect ");

  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Page Title");
  EXPECT_GT(info.size.cx, 0);  // the dialog's size
  EXPECT_GT(info.size.cy, 0);
  // The title was allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);

  // Makes the page drop its reference, taking refs from 2 to 1, before site goes out of scope.
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.refs, 1);
  // Gives back the creator's reference while the resource tables are still registered.
  page->NonDelegatingRelease();
  TarviloRevokeModuleResources(&kResources);
}

}  // namespace
