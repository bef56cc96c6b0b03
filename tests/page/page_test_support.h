// What the page's tests share: the module registered in the test's private registry, its
// Configure entry point, the stored choice read and written as raw registry text, and the
// scripted front end.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "filter_test_support.h"
#include "ui/ui_script.h"

namespace pagetest {

using filtertest::ComPtr;

// The stored text of "ColorSpaces" (without its terminating zero), or nothing when the value
// is absent.
std::optional<std::string> StoredText();
// Sets the stored text; nothing: removes the value.
void SetStoredText(const std::optional<std::string>& text);

// The lines the page stores for the colour spaces, by their captions ("YUY2").
std::string Lines(std::initializer_list<const char*> captions);

// The module's Configure entry point.
using ConfigureFunction = void (*)(HWND owner, DWORD, DWORD, DWORD);
ConfigureFunction ModuleConfigure();

// Registers the module in the test's registry and clears the stored choice before each
// test; ends any script left over after it.
class PageTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Runs the steps in the scripted front end around `run` and hands back the log.
template <typename Run>
UiScriptLog Scripted(const std::vector<UiStep>& steps, Run run) {
  TarviloSetUiScript(steps);
  run();
  return TarviloEndUiScript();
}

inline UiStep Click(int controlId) {
  return UiStep{UiStep::Kind::Click, controlId};
}
inline const UiStep kApply{UiStep::Kind::Apply, 0};
inline const UiStep kOk{UiStep::Kind::Ok, 0};
inline const UiStep kCancel{UiStep::Kind::Cancel, 0};

// The check states of a snapshot, as "110101" in dialog order.
std::string Checks(const UiSnapshot& snapshot);

}  // namespace pagetest
