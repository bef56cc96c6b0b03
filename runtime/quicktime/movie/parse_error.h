// Failures of the movie parser, as values. They become OSErr codes at the toolbox boundary.
#pragma once

#include <cstdint>

#include "platform/quicktime.h"

namespace qtmovie {

enum class ParseError : uint8_t {
  kNone,
  kInvalidData,    // a field or table that contradicts itself, the file or another table
  kUnsupported,    // a well-formed feature that this parser does not read
  kUnexpectedEnd,  // a read past the end of its box or of the file
  kOutOfMemory,
};

const char* ParseErrorName(ParseError error);
OSErr ToOSErr(ParseError error);

// One line on stderr naming the box, only when TARVILO_QT_LOG is set: the system writes no
// log by default. Returns `error` so that a failure can be logged where it is returned.
ParseError LogFailure(ParseError error, uint32_t boxType, const char* what);

}  // namespace qtmovie
