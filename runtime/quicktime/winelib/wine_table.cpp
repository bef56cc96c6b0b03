// QuickTime.qts as a Winelib DLL: the stand-in's calls in a table whose entries follow the
// Windows x64 calling convention, so that a Windows module (Tarvilo.ax) calls them as it calls
// any DLL. Behind each entry is the same stand-in code as in the ELF build.
#include "standin/entry_points.h"
#include "standin/function_table.h"

#define QT_WINAPI __attribute__((ms_abi))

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

const WindowsFunctionTable kWindowsTable = {
    sizeof(QuickTimeFunctionTable),
    kQuickTimeFunctionTableVersion,
#define QT_FUNCTION(returnType, name, parameters, arguments) &WindowsCall<&qts::name>::Call,
#include "standin/functions.def"
#undef QT_FUNCTION
};

}  // namespace

// Exported as QTStandInFunctionTable (quicktime.spec).
extern "C" QT_WINAPI const WindowsFunctionTable* TarviloWineFunctionTable() {
  return &kWindowsTable;
}
