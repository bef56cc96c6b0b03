// The host's info command.
#pragma once

#include <string>

namespace tarvilo {

// Prints the pins the source filter makes for the file, with their media types, and the
// movie's tracks; JSON when asked. Returns the exit code; errors are one line on stderr.
int RunInfo(const std::string& file, bool asJson);

}  // namespace tarvilo
