// The stand-in's start and end, the Movie Toolbox's enter and exit, and Gestalt.
#include "memory/memory_manager.h"
#include "platform/win32.h"
#include "standin/entry_points.h"
#include "standin/objects.h"

namespace qts {
namespace {

constexpr const char kSettingsKey[] = "Software\\QuickTime\\StandIn";
constexpr const char kVersionValue[] = "Version";
constexpr int32_t kDefaultVersion = 0x07608000;  // 7.6
constexpr OSErr kGestaltUndefSelectorErr = -5551;

int32_t QuickTimeVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return kDefaultVersion;
  }
  DWORD type = 0, value = 0, bytes = sizeof value;
  LSTATUS status = RegQueryValueExA(key, kVersionValue, nullptr, &type,
                                    reinterpret_cast<LPBYTE>(&value), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof value)
    return kDefaultVersion;
  return static_cast<int32_t>(value);
}

}  // namespace

OSErr InitializeQTML(int32_t) {
  return noErr;
}

// The last end: everything QuickTime still holds is released, so that nothing outlives the
// stand-in; calls on the released objects then fail (or, after the runtime forgot the
// table, do nothing).
void TerminateQTML() {
  ReleaseAllMovies();
  if (&ReleaseCodecObjects != nullptr)
    ReleaseCodecObjects();
  ReleaseAllBlocks();
}

OSErr EnterMovies() {
  return noErr;
}
void ExitMovies() {}

OSErr Gestalt(OSType selector, int32_t* response) {
  if (response == nullptr)
    return paramErr;
  if (selector != gestaltQuickTime)
    return kGestaltUndefSelectorErr;
  *response = QuickTimeVersion();
  return noErr;
}

}  // namespace qts
