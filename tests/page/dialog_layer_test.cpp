// The dialog layer under the page: the module's resources, dialogs made from them, check
// boxes, stale handles, and the page driven directly through its dialog.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

#include "page_test_support.h"
#include "platform/win32.h"
#include "tarvilo/class_ids.h"

namespace pagetest {
namespace {

// Finds the load address of the module under test, which serves as its HINSTANCE. RTLD_NOLOAD
// yields a handle only if the module is already loaded, and dladdr turns the address of DllMain
// into the base of the object that contains it. The result is null when the module is not loaded
// or has no DllMain.
HINSTANCE ModuleInstance() {
  void* handle = dlopen(filtertest::TheModule().path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  void* entry = handle != nullptr ? dlsym(handle, "DllMain") : nullptr;
  Dl_info info{};
  if (entry == nullptr || dladdr(entry, &info) == 0)
    return nullptr;
  // This gives back only the reference that the dlopen above took. The earlier load still holds
  // the module, so the base address stays valid.
  dlclose(handle);
  return static_cast<HINSTANCE>(info.dli_fbase);
}

TEST(ModuleResources, PageTemplateTitleAndVersion) {
  const ModuleResources* resources = TarviloFindModuleResources(ModuleInstance());
  ASSERT_NE(resources, nullptr);
  ASSERT_EQ(resources->dialogCount, 1);
  const DialogResource& dialog = resources->dialogs[0];
  EXPECT_EQ(dialog.resourceId, 104);
  EXPECT_EQ(dialog.signature, 0xFFFF);  // extended
  EXPECT_EQ(dialog.style, 0x40000048u);
  EXPECT_EQ(dialog.cx, 84);
  EXPECT_EQ(dialog.cy, 94);
  EXPECT_EQ(std::u16string(dialog.title), u"");
  EXPECT_EQ(std::u16string(dialog.typeface), u"MS Shell Dlg");
  EXPECT_EQ(dialog.pointsize, 8);
  const char16_t* const captions[] = {u"YV12", u"YUY2", u"RGB32", u"RGB24", u"RGB565", u"RGB555"};
  ASSERT_EQ(dialog.cDlgItems, 6);
  // The rows are 14 units apart and the ids run on from 1001: row 2 is control 1003 at y = 7 + 28
  // = 35, with the caption RGB32.
  for (int row = 0; row < 6; ++row) {
    const DialogItemResource& item = dialog.items[row];
    EXPECT_EQ(item.style, 0x50010003u);
    EXPECT_EQ(item.x, 7);
    EXPECT_EQ(item.y, 7 + 14 * row);
    EXPECT_EQ(item.cx, 70);
    EXPECT_EQ(item.cy, 10);
    EXPECT_EQ(item.id, 1001u + static_cast<DWORD>(row));
    EXPECT_EQ(std::u16string(item.windowClass), u"BUTTON");
    EXPECT_EQ(std::u16string(item.title), captions[row]);
  }

  WCHAR text[32];
  // The returned length leaves out the terminator: "ColorSpace" has 10 characters.
  EXPECT_EQ(LoadStringW(ModuleInstance(), 101, text, 32), 10);
  EXPECT_EQ(std::u16string(text), u"ColorSpace");
  // A buffer of 4 holds 3 characters and the terminator, so the text is cut to "Col" and 3 is
  // returned.
  EXPECT_EQ(LoadStringW(ModuleInstance(), 101, text, 4), 3);
  EXPECT_EQ(std::u16string(text), u"Col");
  // An id without a string returns 0 and also empties the buffer, which still held "Col" from the
  // call before.
  EXPECT_EQ(LoadStringW(ModuleInstance(), 102, text, 32), 0);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(LoadStringW(ModuleInstance(), 101, nullptr, 32), 0);

  ASSERT_NE(resources->version, nullptr);
  std::u16string fileVersion;
  for (WORD i = 0; i < resources->version->stringCount; ++i) {
    if (std::u16string(resources->version->strings[i].key) == u"FileVersion")
      fileVersion = resources->version->strings[i].value;
  }
  EXPECT_EQ(fileVersion, u"1.0.0.0");
  EXPECT_EQ(resources->version->dwFileVersionMS, 0x00010000u);
}

// A table is refused as a whole when a count has no array behind it or a string record has no
// text. The first bad table claims one dialog, the second one string whose text is null.
TEST(ModuleResources, BadTablesAreRefused) {
  EXPECT_EQ(TarviloRegisterModuleResources(nullptr), FALSE);
  static const ModuleResources countWithoutRecords = {1, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(TarviloRegisterModuleResources(&countWithoutRecords), FALSE);
  static const StringResource noText[] = {{5, nullptr}};
  static const ModuleResources stringWithoutText = {0, nullptr, 1, noText, nullptr};
  EXPECT_EQ(TarviloRegisterModuleResources(&stringWithoutText), FALSE);
  // An address on the stack lies in no loaded module, so the lookup has to come back empty.
  int onTheStack = 0;
  EXPECT_EQ(TarviloFindModuleResources(reinterpret_cast<HINSTANCE>(&onTheStack)), nullptr);
}

// What RecordingProcedure has received: the messages in order, and the lParam of the latest
// WM_INITDIALOG and WM_COMMAND.
struct Seen {
  std::vector<std::pair<UINT, WPARAM>> messages;
  LPARAM initParam = 0;
  LPARAM commandControl = 0;
};
// A dialog procedure is a bare function with no context of its own, so its record has to be
// global. A test resets it first, or messages from an earlier dialog would be counted too.
Seen seen;

intptr_t RecordingProcedure(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.messages.emplace_back(message, wParam);
  if (message == WM_INITDIALOG)
    seen.initParam = lParam;
  if (message == WM_COMMAND)
    seen.commandControl = lParam;
  return 1;
}

// Follows one dialog from creation through clicks to destruction. The message counts are exact, so
// a further message to the procedure at any checked step fails the test.
TEST(Dialogs, MadeFromTheTemplateWithCheckBoxesThatClick) {
  seen = Seen{};
  HWND dialog =
      CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(104), nullptr, RecordingProcedure, 77);
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0].first, WM_INITDIALOG);
  EXPECT_EQ(seen.initParam, 77);
  EXPECT_FALSE(IsWindowVisible(dialog)) << "the template's style has no WS_VISIBLE";

  HWND box = GetDlgItem(dialog, 1003);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetDlgCtrlID(box), 1003);
  EXPECT_EQ(GetParent(box), dialog);
  // The template's ids end at 1006, so 1007 is the first one without a control.
  EXPECT_EQ(GetDlgItem(dialog, 1007), nullptr);
  WCHAR caption[16];
  EXPECT_EQ(GetWindowTextW(box, caption, 16), 5);
  EXPECT_EQ(std::u16string(caption), u"RGB32");
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(box, &rect));
  // 7, 35, 70 x 10 dialog units with a 6 x 13 pixel base unit.
  EXPECT_EQ(rect.left, 10);
  // Horizontal units are quarters of the base width and vertical ones eighths of the base height,
  // with fractions dropped: 7 * 6 / 4 = 10.5 gives 10, 35 * 13 / 8 = 56.875 gives 56, 70 * 6 / 4 =
  // 105, and 10 * 13 / 8 = 16.25 gives 16.
  EXPECT_EQ(rect.top, 56);
  EXPECT_EQ(rect.right - rect.left, 105);
  EXPECT_EQ(rect.bottom - rect.top, 16);

  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  EXPECT_EQ(seen.messages.size(), 1u) << "setting a check tells nobody";
  // Unlike BM_SETCHECK, a click both toggles the box and notifies the dialog. The box was checked
  // just before, so it ends unchecked.
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  ASSERT_EQ(seen.messages.size(), 2u);
  EXPECT_EQ(seen.messages[1].first, WM_COMMAND);
  // The low word carries the control's id and the high word the notification code; lParam carries
  // the control's handle.
  EXPECT_EQ(seen.messages[1].second, MAKEWPARAM(1003, BN_CLICKED));
  EXPECT_EQ(seen.commandControl, reinterpret_cast<LPARAM>(box));

  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_EQ(seen.messages.back().first, WM_DESTROY);
  // Dead handles are refused, the children's with the dialog's.
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(box));
  EXPECT_EQ(GetDlgItem(dialog, 1003), nullptr);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, 0, 0), 0);
  EXPECT_FALSE(DestroyWindow(dialog));
  EXPECT_FALSE(GetWindowRect(box, &rect));
  // The made-up handle must be refused without being followed as a pointer, and the unchanged
  // count shows that no procedure was called for it.
  const size_t before = seen.messages.size();
  SendMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(0xDEADBEEF)), BM_CLICK, 0, 0);
  EXPECT_EQ(seen.messages.size(), before);
}

TEST(Dialogs, UnknownTemplatesMakeNoDialog) {
  EXPECT_EQ(CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(999), nullptr, nullptr, 0),
            nullptr);
  // Here the template is asked for by a name instead of an integer id.
  EXPECT_EQ(CreateDialogParamW(ModuleInstance(), u"PAGE", nullptr, nullptr, 0), nullptr);
  int onTheStack = 0;
  EXPECT_EQ(CreateDialogParamW(reinterpret_cast<HINSTANCE>(&onTheStack), MAKEINTRESOURCEW(104),
                               nullptr, nullptr, 0),
            nullptr);
  // The parent was a valid dialog once, so this covers a stale handle and not just a null or
  // random one.
  HWND dead = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(104), nullptr, nullptr, 0);
  ASSERT_TRUE(DestroyWindow(dead));
  EXPECT_EQ(CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(104), dead, nullptr, 0), nullptr)
      << "a dead parent";
}

TEST(PropertyFrame, BadArgumentsAndUnknownPages) {
  // The three calls differ in what is missing: the object array although the count is 1, the
  // single entry in that array, and the array of page classes.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, nullptr, 1, &CLSID_TarviloPropertyPage,
                                   0, 0, nullptr),
            E_POINTER);
  IUnknown* none[] = {nullptr};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, none, 1, &CLSID_TarviloPropertyPage, 0,
                                   0, nullptr),
            E_POINTER);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, nullptr, 1, nullptr, 0, 0, nullptr),
            E_POINTER);
  // A class nobody registered: the frame fails without showing anything.
  const CLSID unknown = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // The scripted OK is there for a frame that might open; the empty log then proves that none did.
  const UiScriptLog log = Scripted({kOk}, [&] {
    EXPECT_TRUE(FAILED(
        OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, nullptr, 1, &unknown, 0, 0, nullptr)));
  });
  EXPECT_TRUE(log.frames.empty());
}

// Without a script and without a terminal, there is nothing to show a frame on, and a
// message box is one line on standard error. Run in a child whose standard streams are
// not terminals.
TEST(PropertyFrame, WithoutTerminalOrScriptMessagesGoToStandardError) {
  // The child's standard error goes into this pipe, and its exit status tells whether both calls
  // returned what they should.
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    const int shown = MessageBoxA(nullptr, "Failed to reconnect the pin.", "Error", MB_ICONERROR);
    const HRESULT frame = OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, nullptr, 1,
                                                 &CLSID_TarviloPropertyPage, 0, 0, nullptr);
    // The child must leave with _exit: a normal exit or return would run the test program's exit
    // handlers and flush its copied buffers a second time.
    _exit(shown == IDOK && frame == E_FAIL ? 0 : 1);
  }
  // The parent has to close its own write end, or the read loop would never see the end of the
  // stream.
  close(errors[1]);
  std::string text;
  char buffer[256];
  ssize_t got;
  // Reading to the end comes before waitpid, so the child cannot hang on a full pipe while the
  // parent waits for it.
  while ((got = read(errors[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "Error: Failed to reconnect the pin.\n");
}

// A site that counts what the page tells it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct CountingSite final : IPropertyPageSite {
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The site lives on the test's stack, so the counting never deletes it.
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  ULONG Release() override { return static_cast<ULONG>(--references); }
  HRESULT OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  // Starts at 1 for the test itself. Any other value at the end means that the page kept a
  // reference or released one too many.
  int references = 1;
  std::vector<DWORD> changes;
};
#pragma GCC diagnostic pop

class PageDialog : public PageTest {};

TEST_F(PageDialog, ClickMakesThePageDirtyAndTellsTheSite) {
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_TarviloPropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IPropertyPage, page.OutVoid()),
            S_OK);
  auto filter = ComPtr<IBaseFilter>::Adopt(filtertest::NewSourceFilter());
  ASSERT_NE(filter.Get(), nullptr);
  IUnknown* objects[] = {filter.Get()};
  CountingSite site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  // The frame's window: any dialog will do as the parent.
  HWND frame = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(104), nullptr, nullptr, 0);
  ASSERT_NE(frame, nullptr);
  const RECT rect{0, 0, 126, 152};
  ASSERT_EQ(page->Activate(frame, &rect, TRUE), S_OK);
  // The page's dialog is a child of the frame, so it can be found there like a control.
  HWND dialog = GetDlgItem(frame, 0);  // a dialog's own id is 0
  ASSERT_NE(dialog, nullptr);
  HWND yv12 = GetDlgItem(dialog, 1001);
  ASSERT_NE(yv12, nullptr);

  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // Apply succeeds on a clean page too, so only the stored text shows whether it wrote something.
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(StoredText(), std::nullopt) << "a clean page applies nothing";

  // Another notification than a click leaves the page clean.
  EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1001, 5), 0), 1);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site.changes.empty());

  SendMessageW(yv12, BM_CLICK, 0, 0);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(site.changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // With nothing stored, all six boxes start checked; the click cleared YV12 and the other five
  // are written.
  EXPECT_EQ(StoredText(), Lines({"YUY2", "RGB32", "RGB24", "RGB565", "RGB555"}));

  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(dialog));
  // The page has to let go of the objects and the site while both still exist, since the site ends
  // with this function.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.references, 1);
  DestroyWindow(frame);
}

}  // namespace
}  // namespace pagetest
