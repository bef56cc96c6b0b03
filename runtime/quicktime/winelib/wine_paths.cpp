// Windows paths to the paths of this platform, for the stand-in's file calls: the module hands
// over Windows paths (Z:\..., C:\..., relative ones), which Wine maps to its own files.
#include <cstdint>
#include <string>

#include "wine_system.h"

namespace qtwine {

namespace {

using MultiByteToWideCharProc = int(QT_WINAPI*)(uint32_t codePage, uint32_t flags, const char* text,
                                                int bytes, char16_t* wide, int wideChars);
using UnixFileNameProc = char*(QT_WINAPI*)(const char16_t* windowsPath);
using GetProcessHeapProc = void*(QT_WINAPI*)();
using HeapFreeProc = int(QT_WINAPI*)(void* heap, uint32_t flags, void* block);

constexpr uint32_t kAnsiCodePage = 0;

}  // namespace

std::string UnixPath(const char* windowsPath) {
  static const auto widen =
      SystemProc<MultiByteToWideCharProc>("kernel32.dll", "MultiByteToWideChar");
  static const auto unixName =
      SystemProc<UnixFileNameProc>("kernel32.dll", "wine_get_unix_file_name");
  static const auto processHeap = SystemProc<GetProcessHeapProc>("kernel32.dll", "GetProcessHeap");
  static const auto heapFree = SystemProc<HeapFreeProc>("kernel32.dll", "HeapFree");
  if (windowsPath == nullptr || widen == nullptr || unixName == nullptr || processHeap == nullptr ||
      heapFree == nullptr)
    return {};
  const int chars = widen(kAnsiCodePage, 0, windowsPath, -1, nullptr, 0);
  if (chars <= 0)
    return {};
  std::u16string wide(static_cast<size_t>(chars), u'\0');
  if (widen(kAnsiCodePage, 0, windowsPath, -1, wide.data(), chars) != chars)
    return {};
  char* mapped = unixName(wide.c_str());
  if (mapped == nullptr)
    return {};
  std::string path = mapped;
  heapFree(processHeap(), 0, mapped);
  return path;
}

}  // namespace qtwine
