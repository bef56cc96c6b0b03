// tarvilo configure: the module's Configure entry point, which shows the filter's property
// page, so that the colour spaces can be chosen without a graph. Interactively the page is
// drawn on the terminal; --show and --set drive the very same page through the scripted
// front end instead (read its boxes and cancel; click the boxes that differ and press OK),
// so that a script stores exactly what a person would.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/win32.h"
#include "source_filter.h"
#include "tarvilo/class_ids.h"
#include "ui/ui_script.h"

namespace tarvilo {
namespace {

using ConfigureFunction = void (*)(HWND owner, DWORD, DWORD, DWORD);

struct ConfigureOptions {
  bool show = false;
  std::string set;  // comma-separated colour-space names
};

// Runs the registered module's Configure entry point once. COM must be initialised.
bool CallConfigure(std::string* error) {
  const std::string path = RegisteredModule(CLSID_TarviloSource);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return false;
  }
  auto configure = reinterpret_cast<ConfigureFunction>(dlsym(module, "Configure"));
  if (configure != nullptr) {
    configure(nullptr, 0, 0, 0);
  } else {
    *error = path + " has no Configure entry point";
  }
  dlclose(module);
  return configure != nullptr;
}

// Shows the page to the scripted front end with these steps; the frame's record, or false
// (with *error) when no page was shown or a message box came up.
bool RunScriptedPage(const std::vector<UiStep>& steps, UiFrameRecord* frame, std::string* error) {
  TarviloSetUiScript(steps);
  const bool called = CallConfigure(error);
  UiScriptLog log = TarviloEndUiScript();
  if (!called) {
    return false;
  }
  if (!log.messages.empty()) {
    *error = log.messages.front().caption + ": " + log.messages.front().text;
    return false;
  }
  if (log.frames.empty() || log.frames.front().snapshots.empty()) {
    *error = "the property page did not show";
    return false;
  }
  *frame = std::move(log.frames.front());
  return true;
}

// The page's check boxes as they stand in a snapshot.
std::vector<UiControlState> CheckBoxes(const UiSnapshot& snapshot) {
  std::vector<UiControlState> boxes;
  for (const UiControlState& control : snapshot.controls) {
    std::string kind = control.windowClass;
    std::transform(kind.begin(), kind.end(), kind.begin(), ::toupper);
    if (kind == "BUTTON" && !control.caption.empty()) {
      boxes.push_back(control);
    }
  }
  return boxes;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  return text;
}

void PrintChoice(const std::vector<UiControlState>& boxes) {
  for (const UiControlState& box : boxes) {
    std::printf("%s %s\n", box.caption.c_str(), box.checked ? "on" : "off");
  }
}

// --show and --set, through the scripted front end.
bool RunScripted(const ConfigureOptions& options, std::string* error) {
  UiFrameRecord frame;
  if (!RunScriptedPage({{UiStep::Kind::Cancel}}, &frame, error)) {
    return false;
  }
  const std::vector<UiControlState> boxes = CheckBoxes(frame.snapshots.front());
  if (options.set.empty()) {
    PrintChoice(boxes);
    return true;
  }
  std::string known;
  for (const UiControlState& box : boxes) {
    known += (known.empty() ? "" : ", ") + box.caption;
  }
  std::vector<std::string> wanted;
  std::stringstream list(options.set);
  for (std::string name; std::getline(list, name, ',');) {
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const UiControlState& b) {
      return Upper(b.caption) == Upper(name);
    });
    if (box == boxes.end()) {
      *error = "--set: '" + name + "' is not a colour space of the page (" + known + ")";
      return false;
    }
    wanted.push_back(box->caption);
  }
  std::vector<UiStep> steps;
  for (const UiControlState& box : boxes) {
    const bool on = std::find(wanted.begin(), wanted.end(), box.caption) != wanted.end();
    if (on != box.checked) {
      steps.push_back({UiStep::Kind::Click, box.id});
    }
  }
  steps.push_back({UiStep::Kind::Ok});
  if (!RunScriptedPage(steps, &frame, error)) {
    return false;
  }
  // What the page showed after the last click is what OK stored.
  for (const UiControlState& box : CheckBoxes(frame.snapshots.back())) {
    const bool on = std::find(wanted.begin(), wanted.end(), box.caption) != wanted.end();
    if (on != box.checked) {
      *error = "the page did not take " + box.caption + (on ? " on" : " off");
      return false;
    }
  }
  if (!frame.closedWithOk) {
    *error = "the page was not closed with OK; nothing was stored";
    return false;
  }
  return true;
}

int RunConfigure(const ConfigureOptions& options) {
  const bool scripted = options.show || !options.set.empty();
  if (!scripted && (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)) {
    return Fail("configure",
                "the property page needs a terminal (standard input and output); without one, "
                "use --show or --set");
  }
  const HRESULT comStarted = CoInitialize(nullptr);
  std::string error;
  if (RegisterChosenModule(&error)) {
    if (scripted) {
      RunScripted(options, &error);
    } else {
      CallConfigure(&error);
    }
  }
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
  return error.empty() ? 0 : Fail("configure", error);
}

}  // namespace

Subcommand AddConfigureCommand(CLI::App& program) {
  auto options = std::make_shared<ConfigureOptions>();
  CLI::App* command = program.add_subcommand(
      "configure",
      "Choose the colour spaces the video pins may deliver: the property page on the terminal, "
      "or --show / --set from a script");
  CLI::Option* show =
      command->add_flag("--show", options->show, "print each colour space and whether it is on");
  command
      ->add_option("--set", options->set,
                   "switch on exactly these colour spaces, e.g. YUY2,RGB32 (the others off), "
                   "as OK on the page would")
      ->type_name("LIST")
      ->check(NotEmpty())
      ->excludes(show);
  return {command, [options] { return RunConfigure(*options); }};
}

}  // namespace tarvilo
