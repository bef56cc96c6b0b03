// The user's choice of colour spaces, stored per user in the registry as one line per
// subtype GUID. Read anew by every caller; the registry is the only shared state, so
// neither operation locks.
#pragma once

#include <vector>

#include "platform/com.h"

// An ordered list of subtypes; duplicates and GUIDs outside the table are kept as read.
using ColorSpaceList = std::vector<GUID>;

class ColorSpacePrefs {
 public:
  // Appends the stored list to `list` (which should be empty). A value that is missing,
  // unreadable, of the wrong type, longer than kReadLimitBytes or without a single valid
  // line counts as absent: the list then holds the six subtypes of ColorSpaceTable.
  static void ReadColorSpaces(ColorSpaceList& list);
  // Stores the list. Failures are silent and leave the previous value.
  static void WriteColorSpaces(const ColorSpaceList& list);

  // Largest stored value accepted, terminating zero included.
  static constexpr DWORD kReadLimitBytes = 1024;
  // Largest text the writer assembles; entries that would pass it are left out whole.
  static constexpr size_t kWriteLimitBytes = 4096;
};

// Where the value lives, under HKEY_CURRENT_USER.
inline constexpr char kPrefsKeyPath[] = "Software\\Harrowick\\Tarvilo";
inline constexpr char kColorSpacesValue[] = "ColorSpaces";
