/*
 * Maps parser failures to text and to toolbox codes. The log line takes its wording from the same
 * text mapping.
 */
#include "movie/parse_error.h"

#include <cstdio>
#include <cstdlib>

namespace qtmovie {

const char* ParseErrorName(ParseError error) {
  switch (error) {
    case ParseError::kNone:
      return "no error";
    case ParseError::kInvalidData:
      return "invalid data";
    case ParseError::kUnsupported:
      return "unsupported";
    case ParseError::kUnexpectedEnd:
      return "unexpected end";
    case ParseError::kOutOfMemory:
      return "out of memory";
  }
  // Reached only for a value outside the enumerators. With no default case, compilers can warn
  // when a new enumerator is left out.
  return "unknown";
}

OSErr ToOSErr(ParseError error) {
  switch (error) {
    case ParseError::kNone:
      return noErr;
    case ParseError::kOutOfMemory:
      return memFullErr;
    case ParseError::kUnsupported:
      return cantFindHandler;
    case ParseError::kInvalidData:
    case ParseError::kUnexpectedEnd:
      break;
  }
  return invalidMovie;
}

ParseError LogFailure(ParseError error, uint32_t boxType, const char* what) {
  // Read once, on the first call; later changes to the environment have no effect.
  static const bool enabled = std::getenv("TARVILO_QT_LOG") != nullptr;
  if (enabled && error != ParseError::kNone) {
    char name[5];
    for (int i = 0; i < 4; ++i) {
      // Most significant byte first, so 0x73747473 prints as stts.
      char c = static_cast<char>(boxType >> (24 - 8 * i));
      name[i] = (c >= 32 && c < 127) ? c : '?';
    }
    name[4] = '\0';
    std::fprintf(stderr, "QuickTime: '%s': %s (%s)\n", name, what, ParseErrorName(error));
  }
  return error;
}

}  // namespace qtmovie
