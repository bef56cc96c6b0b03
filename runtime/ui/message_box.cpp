// Message boxes go to the front end in use; with none, to standard error, as one line.
#include <cstdio>

#include "front_end.h"

extern "C" TARVILO_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  tarvilo::ui::MessageRequest message;
  message.owner = owner;
  message.caption = caption != nullptr ? caption : "";
  message.text = text != nullptr ? text : "";
  message.type = type;
  if (tarvilo::ui::FrontEnd* frontEnd = tarvilo::ui::ChooseFrontEnd())
    return frontEnd->ShowMessage(message);
  std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
  return IDOK;
}
