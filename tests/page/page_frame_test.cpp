// The page in the frame that Configure opens: what it shows, what a click and Apply do, and
// how Configure fails.
#include <gtest/gtest.h>

#include "page_test_support.h"
#include "platform/win32.h"
#include "tarvilo/class_ids.h"

namespace pagetest {
namespace {

class ConfigurePage : public PageTest {};

TEST_F(ConfigurePage, ShowsTheCaptionTitleAndSixBoxes) {
  // The script stands in for the user: the frame opens, takes the listed steps and is closed by
  // Cancel. The log keeps what was shown, so the checks can run after Configure has returned.
  const UiScriptLog log = Scripted({kCancel}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  ASSERT_EQ(log.frames.size(), 1u);
  const UiFrameRecord& frame = log.frames[0];
  EXPECT_EQ(frame.caption, "Tarvilo");
  EXPECT_EQ(frame.pageTitles, std::vector<std::string>{"ColorSpace"});
  ASSERT_FALSE(frame.snapshots.empty());
  const UiSnapshot& opened = frame.snapshots[0];
  const char* const captions[] = {"YV12", "YUY2", "RGB32", "RGB24", "RGB565", "RGB555"};
  ASSERT_EQ(opened.controls.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(opened.controls[i].id, 1001 + static_cast<int>(i));
    EXPECT_EQ(opened.controls[i].windowClass, "BUTTON");
    EXPECT_EQ(opened.controls[i].caption, captions[i]);
  }
  // Apply is off because the page is still clean when it opens.
  EXPECT_FALSE(opened.applyEnabled);
  EXPECT_FALSE(frame.closedWithOk);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(StoredText(), std::nullopt) << "Cancel stores nothing";
}

TEST_F(ConfigurePage, OpensWithTheStoredChoice) {
  // A stored text and the boxes it should check, one digit per box in the page's order, with 1 for
  // a checked box. YUY2 and RGB24 are the second and fourth box, hence 010100.
  struct Case {
    std::optional<std::string> stored;
    const char* checks;
  };
  const Case cases[] = {
      {std::nullopt, "111111"},                                // no value: all six
      {Lines({"YUY2", "RGB24"}), "010100"},                    // the second and fourth box
      {"", "111111"},                                          // the empty text counts as absent
      {"{32595559-0000-0010-8000-00aa00389b71}\n", "111111"},  // braces: no piece converts
  };
  for (const Case& c : cases) {
    SetStoredText(c.stored);
    const UiScriptLog log = Scripted({kCancel}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
    // This must be a fatal check, because the next line reads the first frame.
    ASSERT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(Checks(log.frames[0].snapshots.at(0)), c.checks) << c.stored.value_or("(none)");
  }
}

// Snapshot 0 is the frame as it opened, and the first three steps add one each. Clearing 1001
// turns 111111 into 011111, and clearing 1003 turns that into 010111. The final OK finds a clean
// page and adds no snapshot.
TEST_F(ConfigurePage, ClickEnablesApplyAndApplyStoresWithoutMessage) {
  const UiScriptLog log = Scripted({Click(1001), Click(1003), kApply, kOk},
                                   [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  ASSERT_EQ(log.frames.size(), 1u);
  const auto& snapshots = log.frames[0].snapshots;
  ASSERT_EQ(snapshots.size(), 4u);  // opened, two clicks, Apply
  EXPECT_EQ(Checks(snapshots[1]), "011111");
  EXPECT_TRUE(snapshots[1].applyEnabled);
  EXPECT_EQ(Checks(snapshots[2]), "010111");
  EXPECT_FALSE(snapshots[3].applyEnabled) << "clean again after Apply";
  EXPECT_EQ(StoredText(), Lines({"YUY2", "RGB24", "RGB565", "RGB555"}));
  EXPECT_TRUE(log.messages.empty()) << "a filter in no graph reconnects nothing";
}

TEST_F(ConfigurePage, OkAppliesADirtyPageAndAClickThatRestoresStillCounts) {
  // Two clicks on one box restore its state, but the page is dirty: OK stores the choice,
  // now in table order and written by the page.
  SetStoredText(Lines({"RGB24", "YUY2"}));
  Scripted({Click(1006), Click(1006), kOk}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  // The same two boxes are checked as before, so the changed order is the only sign that OK wrote
  // the text.
  EXPECT_EQ(StoredText(), Lines({"YUY2", "RGB24"}));
}

TEST_F(ConfigurePage, ApplyOnACleanPageStoresNothing) {
  // The text is deliberately out of table order: a rewrite by the page would turn it into YUY2,
  // RGB24 and be noticed.
  SetStoredText(Lines({"RGB24", "YUY2"}));
  Scripted({kApply, kOk}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  EXPECT_EQ(StoredText(), Lines({"RGB24", "YUY2"})) << "not rewritten";
}

// Storing no choice cannot be told from having stored none, because the empty text counts as
// absent. Clearing every box therefore does not last beyond this frame.
TEST_F(ConfigurePage, EveryBoxClearStoresTheEmptyTextAndReopensWithAllSix) {
  Scripted({Click(1001), Click(1002), Click(1003), Click(1004), Click(1005), Click(1006), kOk},
           [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  EXPECT_EQ(StoredText(), "");
  const UiScriptLog again = Scripted({kCancel}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  ASSERT_EQ(again.frames.size(), 1u);
  EXPECT_EQ(Checks(again.frames[0].snapshots.at(0)), "111111");
}

TEST_F(ConfigurePage, UnknownFilterClassShowsNothing) {
  // The deletion itself must succeed; otherwise the class would still be there and the test would
  // check the wrong case.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT,
                          "CLSID\\{FE6163DD-FBE4-451A-9ADF-E30F1736D739}\\InprocServer32"),
            ERROR_SUCCESS);
  // Configure gives up silently here, with neither a frame nor a message, whereas a missing page
  // class is reported to the owner.
  const UiScriptLog log = Scripted({kOk}, [] { ModuleConfigure()(nullptr, 0, 0, 0); });
  EXPECT_TRUE(log.frames.empty());
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(ConfigurePage, FrameThatCannotShowThePageTellsTheOwner) {
  // The page's class is gone: the frame cannot create it.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT,
                          "CLSID\\{0329C495-841C-4C3F-B0DE-98AA0A7D60C1}\\InprocServer32"),
            ERROR_SUCCESS);
  // The handle belongs to no window. It only has to come back unchanged as the owner of the
  // message box.
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x4321));
  const UiScriptLog log = Scripted({kOk}, [&] { ModuleConfigure()(owner, 0, 0, 0); });
  EXPECT_TRUE(log.frames.empty());
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0].text, "Failed to display the property page.");
  EXPECT_EQ(log.messages[0].caption, "Error");
  EXPECT_EQ(log.messages[0].type, MB_ICONERROR);
  EXPECT_EQ(log.messages[0].owner, owner);
}

}  // namespace
}  // namespace pagetest
