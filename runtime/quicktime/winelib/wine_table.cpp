// QuickTime.qts as a Winelib DLL: the stand-in's calls in a table whose entries follow the
// Windows x64 calling convention, so that a Windows module (Tarvilo.ax) calls them as it calls
// any DLL. Behind each entry is the same stand-in code as in the ELF build.
#include "standin/entry_points.h"
#include "standin/function_table.h"

#include <cstring>
#include <mutex>
#include <string>

#include "wine_system.h"

namespace {

// The table as a Windows caller sees it: the same members in the same order.
struct WindowsFunctionTable {
  uint32_t structSize;
  uint32_t version;
#define QT_FUNCTION(returnType, name, parameters, arguments) returnType(QT_WINAPI* name) parameters;
#include "standin/functions.def"
#undef QT_FUNCTION
};
static_assert(sizeof(WindowsFunctionTable) == sizeof(QuickTimeFunctionTable));

// An entry of the Windows convention that calls the stand-in's function.
template <auto Function>
struct WindowsCall;

template <typename R, typename... Parameters, R (*Function)(Parameters...)>
struct WindowsCall<Function> {
  static QT_WINAPI R Call(Parameters... arguments) { return Function(arguments...); }
};

// On Windows every module that calls QuickTime has its own QuickTime entry points (the host
// and Tarvilo.ax each), and each starts and ends QuickTime.qts itself; starts and ends are
// counted here, per process, so that one caller's end does not end the others' movies.
std::mutex startLock;
int startCount = 0;  // guarded by startLock

template <>
struct WindowsCall<&qts::InitializeQTML> {
  static QT_WINAPI OSErr Call(int32_t flags) {
    std::lock_guard lock(startLock);
    if (startCount == 0) {
      const OSErr error = qts::InitializeQTML(flags);
      if (error != noErr)
        return error;
    }
    ++startCount;
    return noErr;
  }
};

template <>
struct WindowsCall<&qts::TerminateQTML> {
  static QT_WINAPI void Call() {
    std::lock_guard lock(startLock);
    if (startCount > 0 && --startCount == 0)
      qts::TerminateQTML();
  }
};

// The sound converter calls its caller back for input, during SoundConverterFillBuffer only;
// the caller's procedure follows the Windows convention, so it is called through this one.
using WindowsFillBufferProc = Boolean(QT_WINAPI*)(SoundComponentDataPtr* data, void* refCon);

struct FillBufferCallback {
  WindowsFillBufferProc proc;
  void* refCon;
};

Boolean CallFillBuffer(SoundComponentDataPtr* data, void* refCon) {
  const auto* callback = static_cast<const FillBufferCallback*>(refCon);
  return callback->proc(data, callback->refCon);
}

template <>
struct WindowsCall<&qts::SoundConverterFillBuffer> {
  static QT_WINAPI OSErr Call(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                              void* fillBufferDataRefCon, void* outputBuffer,
                              uint32_t outputBufferByteSize, uint32_t* bytesWritten,
                              uint32_t* framesWritten, uint32_t* outputFlags) {
    FillBufferCallback callback{reinterpret_cast<WindowsFillBufferProc>(fillBufferDataUPP),
                                fillBufferDataRefCon};
    return qts::SoundConverterFillBuffer(
        sc, fillBufferDataUPP != nullptr ? &CallFillBuffer : nullptr, &callback, outputBuffer,
        outputBufferByteSize, bytesWritten, framesWritten, outputFlags);
  }
};

// The file calls get Windows paths; the stand-in opens files of this platform.
template <>
struct WindowsCall<&qts::OpenMovieFileFromPath> {
  static QT_WINAPI OSErr Call(const char* path, int16_t* resRefNum, SInt8 permission) {
    if (path == nullptr)
      return qts::OpenMovieFileFromPath(nullptr, resRefNum, permission);
    const std::string mapped = qtwine::UnixPath(path);
    return mapped.empty() ? fnfErr
                          : qts::OpenMovieFileFromPath(mapped.c_str(), resRefNum, permission);
  }
};

// An FSSpec keeps the Windows name; the file is looked up, and later opened, by its mapping.
std::string NameOf(ConstStr255Param name) {
  return std::string(reinterpret_cast<const char*>(name) + 1, name[0]);
}

template <>
struct WindowsCall<&qts::FSMakeFSSpec> {
  static QT_WINAPI OSErr Call(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName,
                              FSSpec* spec) {
    if (fileName == nullptr || spec == nullptr)
      return qts::FSMakeFSSpec(vRefNum, dirID, fileName, spec);
    const std::string mapped = qtwine::UnixPath(NameOf(fileName).c_str());
    Str255 mappedName = {};
    if (!mapped.empty() && mapped.size() <= 255) {
      mappedName[0] = static_cast<unsigned char>(mapped.size());
      std::memcpy(mappedName + 1, mapped.data(), mapped.size());
    }
    const OSErr error = qts::FSMakeFSSpec(vRefNum, dirID, mappedName, spec);
    std::memcpy(spec->name, fileName, static_cast<size_t>(fileName[0]) + 1);
    return error;
  }
};

template <>
struct WindowsCall<&qts::OpenMovieFile> {
  static QT_WINAPI OSErr Call(const FSSpec* fileSpec, int16_t* resRefNum, SInt8 permission) {
    if (fileSpec == nullptr)
      return qts::OpenMovieFile(nullptr, resRefNum, permission);
    return WindowsCall<&qts::OpenMovieFileFromPath>::Call(NameOf(fileSpec->name).c_str(), resRefNum,
                                                          permission);
  }
};

const WindowsFunctionTable kWindowsTable = {
    sizeof(QuickTimeFunctionTable),
    kQuickTimeFunctionTableVersion,
#define QT_FUNCTION(returnType, name, parameters, arguments) &WindowsCall<&qts::name>::Call,
#include "standin/functions.def"
#undef QT_FUNCTION
};

}  // namespace

// Exported as QTStandInFunctionTable (quicktime.exports).
extern "C" QT_WINAPI const WindowsFunctionTable* TarviloWineFunctionTable() {
  return &kWindowsTable;
}
