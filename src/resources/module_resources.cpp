// The module's resources: the colour-space page's dialog and title, and the version
// information. The dialog layer finds them by this module's instance.
#include <iterator>

#include "platform/win32.h"
#include "resources/resource_ids.h"

namespace {

// Check boxes: child, visible, tab stop, auto check box.
constexpr DWORD kCheckBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
static_assert(kCheckBoxStyle == 0x50010003);
// The page: a child dialog with the fixed system font, no caption.
constexpr DWORD kPageStyle = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
static_assert(kPageStyle == 0x40000048);

// One box a row, 14 dialog units apart, with the colour-space table's control ids.
constexpr DialogItemResource kColorSpaceItems[] = {
    {0, 0, kCheckBoxStyle, 7, 7, 70, 10, 1001, u"BUTTON", u"YV12"},
    {0, 0, kCheckBoxStyle, 7, 21, 70, 10, 1002, u"BUTTON", u"YUY2"},
    {0, 0, kCheckBoxStyle, 7, 35, 70, 10, 1003, u"BUTTON", u"RGB32"},
    {0, 0, kCheckBoxStyle, 7, 49, 70, 10, 1004, u"BUTTON", u"RGB24"},
    {0, 0, kCheckBoxStyle, 7, 63, 70, 10, 1005, u"BUTTON", u"RGB565"},
    {0, 0, kCheckBoxStyle, 7, 77, 70, 10, 1006, u"BUTTON", u"RGB555"},
};

constexpr DialogResource kDialogs[] = {
    {kColorSpaceDialogId, 1, 0xFFFF, 0, 0, kPageStyle, 0, 0, 84, 94, u"", 8, 400, 0, 1,
     u"MS Shell Dlg", static_cast<WORD>(std::size(kColorSpaceItems)), kColorSpaceItems},
};

constexpr StringResource kStrings[] = {
    {kColorSpaceTitleStringId, u"ColorSpace"},
};

constexpr VersionStringResource kVersionStrings[] = {
    {u"CompanyName", u"Harrowick"},
    {u"FileDescription", u"Quelmar Tarvilo"},
    {u"FileVersion", u"1.0.0.0"},
    {u"InternalName", u"Tarvilo"},
    {u"OriginalFilename", u"Tarvilo.ax"},
    {u"ProductName", u"Tarvilo"},
    {u"ProductVersion", u"1.0.0.0"},
    {u"OLESelfRegister", u""},  // the module registers itself (DllRegisterServer)
};

constexpr DWORD kVersion1000 = 0x00010000;  // 1.0 in the high word of "MS", 0.0 in "LS"
constexpr DWORD kFileOsWindows32 = 0x00040004;
constexpr DWORD kFileTypeDll = 2;

constexpr VersionResource kVersion = {kVersion1000,
                                      0,
                                      kVersion1000,
                                      0,
                                      0,
                                      kFileOsWindows32,
                                      kFileTypeDll,
                                      0x0409,  // US English
                                      1200,    // UTF-16
                                      static_cast<WORD>(std::size(kVersionStrings)),
                                      kVersionStrings};

constexpr ModuleResources kResources = {static_cast<WORD>(std::size(kDialogs)), kDialogs,
                                        static_cast<WORD>(std::size(kStrings)), kStrings,
                                        &kVersion};

struct Registration {
  Registration() : held(TarviloRegisterModuleResources(&kResources) != FALSE) {}
  ~Registration() {
    if (held)
      TarviloRevokeModuleResources(&kResources);
  }
  bool held;
};

[[maybe_unused]] const bool registeredAtLoad = EnsureModuleResources();

}  // namespace

bool EnsureModuleResources() {
  static const Registration registration;
  return registration.held;
}
