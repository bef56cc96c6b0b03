// The stand-in's implementation of every public QuickTime call: qts::Foo has the signature
// of Foo. The codec side's calls are weak (codec_entry_points.h), so the table links while
// they are missing.
#pragma once

#include "codec_entry_points.h"
#include "platform/quicktime.h"

namespace qts {
#define QT_FUNCTION(returnType, name, parameters, arguments) returnType name parameters;
#define QT_CODEC_FUNCTION(returnType, name, parameters, arguments)
#include "functions.def"
#undef QT_CODEC_FUNCTION
#undef QT_FUNCTION
}  // namespace qts
