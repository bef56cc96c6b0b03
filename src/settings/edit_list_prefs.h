// Whether the pins stamp movie time (each track's edit list applied) instead of the media's
// own time. Stored per user beside the colour-space choice as a DWORD (nonzero: on); absent,
// unreadable or of another type: off. A process may override the stored choice for its own
// run with the environment variable TARVILO_EDIT_LISTS ("1" on, "0" off), as the host's
// --edit-lists does. Read anew by every caller; neither operation locks.
#pragma once

class EditListPrefs {
 public:
  static bool ReadApplyEditLists();
  // Stores the choice. Failures are silent and leave the previous value.
  static void WriteApplyEditLists(bool apply);
};

inline constexpr char kEditListsValue[] = "EditLists";
inline constexpr char kEditListsOverride[] = "TARVILO_EDIT_LISTS";
