// What shows the dialog layer to someone: a front end runs a property frame until it is
// closed and shows message boxes. There are two: the scripted one for tests (ui_script.h)
// and the terminal one for people.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "windows.h"

namespace tarvilo::ui {

struct MessageRequest {
  HWND owner = nullptr;
  std::string caption;
  std::string text;
  UINT type = MB_OK;
};

// A property frame while it is open, as a front end sees and drives it. Called only on the
// frame's thread.
class FrameSession {
 public:
  virtual ~FrameSession() = default;
  virtual std::u16string Caption() const = 0;
  virtual std::size_t PageCount() const = 0;
  virtual std::u16string PageTitle(std::size_t page) const = 0;
  virtual std::size_t ActivePage() const = 0;
  // Deactivates the page shown and activates the one given; false if it cannot be shown.
  virtual bool SelectPage(std::size_t page) = 0;
  // The active page's controls in dialog order; empty while no page is active.
  virtual std::vector<WindowInfo> Controls() const = 0;
  // Enabled once a page reports itself dirty, until the next Apply.
  virtual bool ApplyEnabled() const = 0;
  // A click on a control of the active page (refused for any other window).
  virtual void Click(HWND control) = 0;
  // The Apply button: applies every dirty page; nothing while it is disabled.
  virtual void Apply() = 0;
};

enum class FrameEnd { Ok, Cancel };

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Runs until the user closes the frame.
  virtual FrameEnd RunFrame(FrameSession& frame) = 0;
  // Modal: returns the button that closed it (IDOK).
  virtual int ShowMessage(const MessageRequest& message) = 0;
};

// The scripted front end while a script is set; null otherwise (scripted_front_end.cpp).
FrontEnd* ScriptedFrontEnd();
// The terminal front end when standard input and output are terminals; null otherwise
// (terminal_front_end.cpp).
FrontEnd* TerminalFrontEnd();

inline FrontEnd* ChooseFrontEnd() {
  if (FrontEnd* scripted = ScriptedFrontEnd())
    return scripted;
  return TerminalFrontEnd();
}

std::string Narrow(const std::u16string& text);

}  // namespace tarvilo::ui
