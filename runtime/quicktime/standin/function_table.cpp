// The one export of QuickTime.qts: the table of its calls.
#include "standin/function_table.h"

#include "standin/entry_points.h"

namespace {

const QuickTimeFunctionTable kTable = {
    sizeof(QuickTimeFunctionTable),
    kQuickTimeFunctionTableVersion,
#define QT_FUNCTION(returnType, name, parameters, arguments) &qts::name,
#include "standin/functions.def"
#undef QT_FUNCTION
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuickTimeFunctionTable*
QTStandInFunctionTable() {
  return &kTable;
}
