// The scripted front end, for tests: the clicks and buttons of the next property frames are
// given in advance, and what the frames showed and every message box are recorded. While a
// script is set it takes the place of the terminal. Programs include this as
// "ui/ui_script.h" with runtime/ on their include path.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

struct UiStep {
  enum class Kind {
    Click,       // the control with id `value` on the active page
    Apply,       // the Apply button
    Ok,          // OK: applies the dirty pages and closes
    Cancel,      // closes
    SelectPage,  // the page with index `value`
  };
  Kind kind;
  int value = 0;
};

struct UiControlState {
  int id = 0;
  std::string windowClass;
  std::string caption;
  bool checked = false;
};

// What the frame showed at one moment: when it opened and after each step.
struct UiSnapshot {
  std::size_t activePage = 0;
  std::vector<UiControlState> controls;
  bool applyEnabled = false;
};

struct UiFrameRecord {
  std::string caption;
  std::vector<std::string> pageTitles;
  std::vector<UiSnapshot> snapshots;
  bool closedWithOk = false;
};

struct UiMessageRecord {
  HWND owner = nullptr;
  std::string caption;
  std::string text;
  UINT type = 0;
};

struct UiScriptLog {
  std::vector<UiFrameRecord> frames;
  std::vector<UiMessageRecord> messages;
};

// Sets the steps for the frames to come (they run through the steps in turn; a frame whose
// steps run out is cancelled) and clears the log.
TARVILO_API void TarviloSetUiScript(const std::vector<UiStep>& steps);
// Hands back what was recorded since the script was set, and ends the script.
TARVILO_API UiScriptLog TarviloEndUiScript();
