// The scripted front end: steps given in advance, everything shown recorded.
#include <deque>
#include <mutex>
#include <optional>

#include "front_end.h"
#include "ui_script.h"

namespace tarvilo::ui {

// Plays queued steps against a property frame and records what it shows. TarviloSetUiScript loads
// the steps and starts an empty log, RunFrame takes the steps one at a time, and
// TarviloEndUiScript switches the script off and returns the log. One shared object holds the
// queue, so a second frame goes on where the first stopped. Its lock is never held while a step
// acts on the frame, because message boxes are logged under the same lock.
std::string Narrow(const std::u16string& text) {
  if (text.empty())
    return {};
  // The length of -1 makes the count include the terminator: "é" needs 3 bytes, of which 2 are
  // kept. A count of 1 is the terminator alone, and 0 is a failure.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1)
    return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes) - 1);
  return narrow;
}

namespace {

class ScriptedFrontEndImpl final : public FrontEnd {
 public:
  void Set(const std::vector<UiStep>& steps) {
    std::lock_guard lock(lock_);
    steps_.assign(steps.begin(), steps.end());
    log_ = UiScriptLog{};
    // An empty list of steps also makes the script active; a frame is then cancelled right after
    // its first snapshot.
    active_ = true;
  }

  UiScriptLog End() {
    std::lock_guard lock(lock_);
    active_ = false;
    steps_.clear();
    return std::move(log_);
  }

  bool Active() {
    std::lock_guard lock(lock_);
    return active_;
  }

  FrameEnd RunFrame(FrameSession& frame) override {
    std::size_t index;
    {
      std::lock_guard lock(lock_);
      UiFrameRecord record;
      record.caption = Narrow(frame.Caption());
      for (std::size_t i = 0; i < frame.PageCount(); ++i)
        record.pageTitles.push_back(Narrow(frame.PageTitle(i)));
      log_.frames.push_back(std::move(record));
      // An index, not a reference, since the vector may grow or be taken while the frame runs.
      index = log_.frames.size() - 1;
    }
    // The state before any step. The steps Click, Apply, Ok leave three snapshots: this one, one
    // after Click and one after Apply.
    Snap(frame, index);
    // The lock is not held while a step runs: a step may show a message box.
    while (std::optional<UiStep> step = NextStep()) {
      switch (step->kind) {
        case UiStep::Kind::Click:
          for (const WindowInfo& control : frame.Controls()) {
            // Only the first control with the id is clicked. If there is none the step does
            // nothing, yet a snapshot still follows.
            if (control.id == step->value) {
              frame.Click(control.handle);
              break;
            }
          }
          break;
        case UiStep::Kind::Apply:
          frame.Apply();
          break;
        case UiStep::Kind::SelectPage:
          // A negative value would become a huge index in the cast; one that is too large is
          // refused by the frame.
          if (step->value >= 0)
            frame.SelectPage(static_cast<std::size_t>(step->value));
          break;
        case UiStep::Kind::Ok: {
          std::lock_guard lock(lock_);
          if (index < log_.frames.size())
            log_.frames[index].closedWithOk = true;
          return FrameEnd::Ok;
        }
        case UiStep::Kind::Cancel:
          return FrameEnd::Cancel;
      }
      Snap(frame, index);
    }
    // Out of steps: the frame closes without applying its dirty pages, rather than waiting.
    return FrameEnd::Cancel;
  }

  int ShowMessage(const MessageRequest& message) override {
    std::lock_guard lock(lock_);
    // Recorded and answered at once; a message box uses up no step.
    log_.messages.push_back(
        UiMessageRecord{message.owner, message.caption, message.text, message.type});
    return IDOK;
  }

 private:
  std::optional<UiStep> NextStep() {
    std::lock_guard lock(lock_);
    if (steps_.empty())
      return std::nullopt;
    UiStep step = steps_.front();
    steps_.pop_front();
    return step;
  }

  void Snap(FrameSession& frame, std::size_t index) {
    UiSnapshot snapshot;
    snapshot.activePage = frame.ActivePage();
    snapshot.applyEnabled = frame.ApplyEnabled();
    // Gathered before the lock is taken, which is needed only for adding to the log.
    for (const WindowInfo& control : frame.Controls()) {
      snapshot.controls.push_back(UiControlState{control.id, Narrow(control.windowClass),
                                                 Narrow(control.caption), control.checked});
    }
    std::lock_guard lock(lock_);
    // The log may have been taken meanwhile.
    if (index < log_.frames.size())
      log_.frames[index].snapshots.push_back(std::move(snapshot));
  }

  std::mutex lock_;
  bool active_ = false;       // guarded by lock_
  std::deque<UiStep> steps_;  // guarded by lock_
  UiScriptLog log_;           // guarded by lock_
};

ScriptedFrontEndImpl& TheScript() {
  static ScriptedFrontEndImpl script;
  return script;
}

}  // namespace

FrontEnd* ScriptedFrontEnd() {
  return TheScript().Active() ? &TheScript() : nullptr;
}

}  // namespace tarvilo::ui

TARVILO_API void TarviloSetUiScript(const std::vector<UiStep>& steps) {
  tarvilo::ui::TheScript().Set(steps);
}

TARVILO_API UiScriptLog TarviloEndUiScript() {
  return tarvilo::ui::TheScript().End();
}
