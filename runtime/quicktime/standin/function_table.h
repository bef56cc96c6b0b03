// The table through which libtarvilo-runtime.so reaches QuickTime.qts: one pointer per public
// QuickTime call, in the order of functions.def. QuickTime.qts exports QTStandInFunctionTable;
// a null entry is a call this build of the stand-in lacks (the runtime then answers unimpErr).
#pragma once

#include "platform/quicktime.h"

constexpr uint32_t kQuickTimeFunctionTableVersion = 1;

struct QuickTimeFunctionTable {
  uint32_t structSize;  // sizeof(QuickTimeFunctionTable) of the stand-in that filled it
  uint32_t version;     // kQuickTimeFunctionTableVersion
#define QT_FUNCTION(returnType, name, parameters, arguments) returnType(*name) parameters;
#include "functions.def"
#undef QT_FUNCTION
};

// The one export of QuickTime.qts.
extern "C" using QTStandInFunctionTableProc = const QuickTimeFunctionTable * (*)();
constexpr const char kQuickTimeFunctionTableSymbol[] = "QTStandInFunctionTable";
