// The terminal front end: the frame drawn as text, driven by keys. Up and down (or k, j)
// move between the check boxes, space clicks the one marked, a is Apply, Enter (or o) is OK,
// Escape (or q, c, Ctrl-C) is Cancel, Tab and left/right change pages. A message box waits
// for a key. The end of input cancels, so the frame never waits on a closed terminal.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "front_end.h"

namespace tarvilo::ui {
namespace {

enum class Key { Up, Down, Left, Right, Tab, Space, Apply, Ok, Cancel, Other, End };

void Write(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, left);
    if (written <= 0)
      return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::optional<unsigned char> ReadByte(int timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (timeoutMs >= 0 && poll(&input, 1, timeoutMs) <= 0)
    return std::nullopt;
  unsigned char byte = 0;
  return read(STDIN_FILENO, &byte, 1) == 1 ? std::optional(byte) : std::nullopt;
}

Key ReadKey() {
  const std::optional<unsigned char> byte = ReadByte(-1);
  if (!byte)
    return Key::End;
  switch (*byte) {
    case 0x1B: {
      // An escape sequence follows at once; a lone Escape does not.
      const std::optional<unsigned char> next = ReadByte(50);
      if (!next)
        return Key::Cancel;
      if (*next != '[' && *next != 'O')
        return Key::Other;
      // A control sequence: parameters, then one final byte (0x40 to 0x7E). Only the
      // plain arrows mean something here; the whole sequence is read either way, so that
      // none of its bytes is taken for a key of its own.
      bool plain = true;
      for (;;) {
        const std::optional<unsigned char> part = ReadByte(50);
        if (!part)
          return Key::Other;
        if (*part < 0x40 || *part > 0x7E) {
          plain = false;
          continue;
        }
        if (!plain)
          return Key::Other;
        switch (*part) {
          case 'A':
            return Key::Up;
          case 'B':
            return Key::Down;
          case 'C':
            return Key::Right;
          case 'D':
            return Key::Left;
          default:
            return Key::Other;
        }
      }
    }
    case 'k':
      return Key::Up;
    case 'j':
      return Key::Down;
    case '\t':
      return Key::Tab;
    case ' ':
      return Key::Space;
    case 'a':
    case 'A':
      return Key::Apply;
    case '\r':
    case '\n':
    case 'o':
    case 'O':
      return Key::Ok;
    case 'q':
    case 'Q':
    case 'c':
    case 'C':
    case 0x03:  // Ctrl-C, read as a key while signals are off
      return Key::Cancel;
    case 0x04:  // Ctrl-D
      return Key::End;
    default:
      return Key::Other;
  }
}

// Unbuffered keys without echo while it lives; nested uses share the outermost one.
class RawKeys {
 public:
  RawKeys() {
    if (depth_++ == 0 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
      raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // lines end in "\r\n" as written
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      restore_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~RawKeys() {
    if (--depth_ == 0 && restore_) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
      restore_ = false;
    }
  }
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;

 private:
  // Frame thread only: the frame and its message boxes run on the thread that opened it.
  static inline int depth_ = 0;
  static inline termios saved_{};
  static inline bool restore_ = false;
};

class TerminalFrontEndImpl final : public FrontEnd {
 public:
  FrameEnd RunFrame(FrameSession& frame) override {
    RawKeys keys;
    std::size_t focus = 0;
    for (;;) {
      const std::vector<WindowInfo> controls = frame.Controls();
      std::vector<HWND> boxes;
      for (const WindowInfo& control : controls) {
        if (IsCheckBox(control))
          boxes.push_back(control.handle);
      }
      if (focus >= boxes.size())
        focus = boxes.empty() ? 0 : boxes.size() - 1;
      Draw(frame, controls, boxes.empty() ? nullptr : boxes[focus]);
      switch (ReadKey()) {
        case Key::Up:
          if (focus > 0)
            --focus;
          break;
        case Key::Down:
          if (focus + 1 < boxes.size())
            ++focus;
          break;
        case Key::Space:
          if (!boxes.empty())
            frame.Click(boxes[focus]);
          break;
        case Key::Apply:
          frame.Apply();
          break;
        case Key::Tab:
        case Key::Right:
          if (frame.PageCount() > 1)
            frame.SelectPage((frame.ActivePage() + 1) % frame.PageCount());
          break;
        case Key::Left:
          if (frame.PageCount() > 1)
            frame.SelectPage((frame.ActivePage() + frame.PageCount() - 1) % frame.PageCount());
          break;
        case Key::Ok:
          Write("\r\n");
          return FrameEnd::Ok;
        case Key::Cancel:
        case Key::End:
          Write("\r\n");
          return FrameEnd::Cancel;
        case Key::Other:
          break;
      }
    }
  }

  int ShowMessage(const MessageRequest& message) override {
    RawKeys keys;
    const bool isError = (message.type & MB_ICONERROR) != 0;
    Write("\r\n  " + std::string(isError ? "(!) " : "") + message.caption + ": " + message.text +
          "\r\n  [ OK ]  press any key\r\n");
    ReadKey();
    return IDOK;
  }

 private:
  static void Draw(FrameSession& frame, const std::vector<WindowInfo>& controls, HWND focus) {
    std::string screen = "\x1b[H\x1b[2J  " + Narrow(frame.Caption()) + "\r\n\r\n  ";
    for (std::size_t i = 0; i < frame.PageCount(); ++i) {
      const std::string title = Narrow(frame.PageTitle(i));
      screen += i == frame.ActivePage() ? "[ " + title + " ]  " : "  " + title + "    ";
    }
    screen += "\r\n\r\n";
    for (const WindowInfo& control : controls) {
      if (!(control.style & WS_VISIBLE))
        continue;
      const std::string caption = Narrow(control.caption);
      if (IsCheckBox(control)) {
        screen += std::string(control.handle == focus ? "  > " : "    ") +
                  (control.checked ? "[x] " : "[ ] ") + caption + "\r\n";
      } else {
        screen += "    " + caption + "\r\n";
      }
    }
    screen += "\r\n  up/down: move   space: check   a: ";
    screen += frame.ApplyEnabled() ? "Apply" : "(Apply)";
    screen += "   Enter: OK   Esc: Cancel\r\n";
    Write(screen);
  }
};

}  // namespace

FrontEnd* TerminalFrontEnd() {
  static TerminalFrontEndImpl terminal;
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)
    return nullptr;
  return &terminal;
}

}  // namespace tarvilo::ui
