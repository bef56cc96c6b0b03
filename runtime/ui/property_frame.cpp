// The property frame: creates each page by class identifier, gives it a site, the objects
// and a place in the frame, and lets the front end run it. OK applies the dirty pages and
// closes; Apply applies them; Cancel closes. Closing deactivates the page shown, then takes
// the objects and the site back from every page.
#include <algorithm>
#include <atomic>
#include <memory>

#include "front_end.h"
#include "platform/dshow.h"

namespace tarvilo::ui {
namespace {

// Shows COM property pages in one modal frame. OleCreatePropertyFrame checks its arguments,
// chooses a front end and opens a PropertyFrame, which the front end then drives through
// FrameSession. Pages report changes through their PageSite, which turns on the flag behind Apply.
// The active index and that flag are shared by these calls without a lock, so all of it must stay
// on one thread. Close undoes the work of AddPage and also runs from the destructor, which covers
// the early returns.
class PropertyFrame;

// A page's site: tells the frame when the page turns dirty. Outlives the frame if a page
// keeps a reference; it then answers without a frame.
class PageSite final : public IPropertyPageSite {
 public:
  PageSite(PropertyFrame* frame, LCID locale) : frame_(frame), locale_(locale) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *object = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

  HRESULT OnStatusChange(DWORD flags) override;
  HRESULT GetLocaleID(LCID* locale) override {
    if (locale == nullptr)
      return E_POINTER;
    *locale = locale_;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    // Cleared even though the call fails, so the caller is not left with a stray pointer.
    if (container != nullptr)
      *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }

  void Detach() { frame_ = nullptr; }

 private:
  // Private, so that Release is the only way to end a site.
  ~PageSite() = default;

  // Starts at one: the reference that belongs to the frame, dropped in Close or when AddPage fails
  // early.
  std::atomic<ULONG> references_{1};
  PropertyFrame* frame_;  // frame thread only; null once the frame has closed
  LCID locale_;
};

// Copying an entry adds no reference and destroying one releases none; Close does the releasing,
// once per entry in pages_.
struct FramePage {
  IPropertyPage* page = nullptr;  // holds a reference
  PageSite* site = nullptr;       // holds a reference
  std::u16string title;
  SIZE size{};
};

class PropertyFrame final : public FrameSession {
 public:
  PropertyFrame(const std::u16string& caption, LCID locale) : caption_(caption), locale_(locale) {}
  ~PropertyFrame() override { Close(); }

  HRESULT Open(ULONG objectCount, IUnknown** objects, ULONG pageCount, const CLSID* pages) {
    WindowSpec spec;
    spec.windowClass = u"#32770";
    spec.caption = caption_;
    window_ = NewWindow(nullptr, spec);
    if (window_ == nullptr)
      return E_OUTOFMEMORY;
    for (ULONG i = 0; i < pageCount; ++i) {
      HRESULT hr = AddPage(pages[i], objectCount, objects);
      if (FAILED(hr))
        return hr;
    }
    LONG width = 0, height = 0;
    // Width and height are taken separately so that every page fits: pages of 200 by 80 and 150 by
    // 120 give a frame of 200 by 120.
    for (const FramePage& page : pages_) {
      width = std::max(width, page.size.cx);
      height = std::max(height, page.size.cy);
    }
    pageRect_ = RECT{0, 0, width, height};
    MoveWindow(window_, 0, 0, width, height, FALSE);
    ShowWindow(window_, SW_SHOW);
    if (!pages_.empty() && !Activate(0))
      return E_FAIL;
    return S_OK;
  }

  void Close() {
    if (active_ < pages_.size()) {
      pages_[active_].page->Deactivate();
      active_ = pages_.size();
    }
    for (FramePage& page : pages_) {
      // The page lets go of the caller's objects and of its site before the frame's reference
      // goes, because it may live on if someone else holds it.
      page.page->SetObjects(0, nullptr);
      page.page->SetPageSite(nullptr);
      page.page->Release();
      // Detached before the release, which may delete the site.
      page.site->Detach();
      page.site->Release();
    }
    // With the list empty and the window null, a second Close does nothing; the destructor runs
    // one after the explicit call.
    pages_.clear();
    active_ = 0;
    if (window_ != nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }

  void MarkDirty() { applyEnabled_ = true; }

  void ApplyDirtyPages() {
    for (FramePage& page : pages_) {
      // Compared with S_OK, because S_FALSE, the answer of a page without changes, also counts as
      // success.
      if (page.page->IsPageDirty() == S_OK)
        page.page->Apply();
    }
    // Asked again rather than set to false: a page that is still dirty after its Apply keeps the
    // button enabled.
    applyEnabled_ = std::any_of(pages_.begin(), pages_.end(), [](const FramePage& page) {
      return page.page->IsPageDirty() == S_OK;
    });
  }

  // FrameSession
  std::u16string Caption() const override { return caption_; }
  std::size_t PageCount() const override { return pages_.size(); }
  std::u16string PageTitle(std::size_t page) const override {
    return page < pages_.size() ? pages_[page].title : std::u16string();
  }
  std::size_t ActivePage() const override { return active_; }
  bool SelectPage(std::size_t page) override {
    if (page >= pages_.size())
      return false;
    // Selecting the page already shown leaves its dialog alone instead of building it again.
    if (page == active_)
      return true;
    if (active_ < pages_.size())
      pages_[active_].page->Deactivate();
    // Set before Activate, so that if it fails no page counts as active: Controls is then empty,
    // and the next SelectPage does not deactivate the old page twice.
    active_ = pages_.size();
    return Activate(page);
  }
  std::vector<WindowInfo> Controls() const override {
    std::vector<WindowInfo> controls;
    const HWND dialog = ActiveDialog();
    if (dialog == nullptr)
      return controls;
    for (HWND child : ChildrenOf(dialog)) {
      if (auto info = Describe(child))
        controls.push_back(*info);
    }
    return controls;
  }
  bool ApplyEnabled() const override { return applyEnabled_; }
  void Click(HWND control) override {
    const HWND dialog = ActiveDialog();
    // A handle kept from a page shown earlier has another parent and is ignored.
    if (dialog != nullptr && control != nullptr && GetParent(control) == dialog)
      SendMessageW(control, BM_CLICK, 0, 0);
  }
  void Apply() override {
    if (applyEnabled_)
      ApplyDirtyPages();
  }

 private:
  HRESULT AddPage(REFCLSID clsid, ULONG objectCount, IUnknown** objects) {
    IPropertyPage* page = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                  reinterpret_cast<void**>(&page));
    if (FAILED(hr))
      return hr;
    if (page == nullptr)
      return E_UNEXPECTED;
    FramePage entry;
    entry.page = page;
    entry.site = new PageSite(this, locale_);
    hr = page->SetPageSite(entry.site);
    // The entry is not in pages_ yet, so Close would not see it, and both references are dropped
    // here.
    if (FAILED(hr)) {
      entry.site->Detach();
      entry.site->Release();
      page->Release();
      return hr;
    }
    // From here Close() takes everything back.
    pages_.push_back(entry);
    hr = page->SetObjects(objectCount, objects);
    if (FAILED(hr))
      return hr;
    PROPPAGEINFO info{};
    hr = page->GetPageInfo(&info);
    if (FAILED(hr))
      return hr;
    // Copied first, since the string is freed below. GetPageInfo leaves its strings to the caller,
    // and CoTaskMemFree accepts null.
    if (info.pszTitle != nullptr)
      pages_.back().title = info.pszTitle;
    pages_.back().size = SIZE{std::max<LONG>(info.size.cx, 0), std::max<LONG>(info.size.cy, 0)};
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    return S_OK;
  }

  bool Activate(std::size_t page) {
    // The index must be below pages_.size(). active_ changes only on success.
    if (FAILED(pages_[page].page->Activate(window_, &pageRect_, TRUE)))
      return false;
    active_ = page;
    pages_[page].page->Show(SW_SHOW);
    return true;
  }

  // The dialog that the active page made in the frame: the frame's one visible child.
  HWND ActiveDialog() const {
    if (active_ >= pages_.size())
      return nullptr;
    for (HWND child : ChildrenOf(window_)) {
      if (IsWindowVisible(child))
        return child;
    }
    return nullptr;
  }

  std::u16string caption_;
  LCID locale_;
  HWND window_ = nullptr;
  std::vector<FramePage> pages_;
  std::size_t active_ = 0;  // pages_.size() while none is active
  RECT pageRect_{};
  bool applyEnabled_ = false;
};

HRESULT PageSite::OnStatusChange(DWORD flags) {
  // The flags are bits, so the dirty one is tested by itself. It only ever turns Apply on;
  // ApplyDirtyPages can turn it off.
  if (frame_ != nullptr && (flags & PROPPAGESTATUS_DIRTY) != 0)
    frame_->MarkDirty();
  return S_OK;
}

}  // namespace
}  // namespace tarvilo::ui

extern "C" TARVILO_API HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR caption,
                                                      ULONG objectCount, IUnknown** objects,
                                                      ULONG pageCount, const CLSID* pages,
                                                      LCID locale, DWORD, LPVOID) {
  using namespace tarvilo::ui;
  if ((objectCount > 0 && objects == nullptr) || (pageCount > 0 && pages == nullptr))
    return E_POINTER;
  for (ULONG i = 0; i < objectCount; ++i) {
    if (objects[i] == nullptr)
      return E_POINTER;
  }
  FrontEnd* frontEnd = ChooseFrontEnd();
  if (frontEnd == nullptr)
    return E_FAIL;  // nothing to show the frame on
  PropertyFrame frame(caption != nullptr ? std::u16string(caption) : std::u16string(), locale);
  const HRESULT opened = frame.Open(objectCount, objects, pageCount, pages);
  if (FAILED(opened))
    return opened;
  // Cancel skips this step but does not undo what the Apply button has already applied. Both ends
  // return S_OK, so the caller cannot tell them apart.
  if (frontEnd->RunFrame(frame) == FrameEnd::Ok)
    frame.ApplyDirtyPages();
  frame.Close();
  return S_OK;
}
