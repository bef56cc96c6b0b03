// The Memory Manager: relocatable blocks reached through a master pointer (Handle), plain
// blocks (Ptr), and the link from a sample-description handle to its media.
#pragma once

#include <memory>

#include "platform/quicktime.h"

namespace qts {

class MediaSource;

// Records that `description` holds a description of `media` (GetMediaSampleDescription).
void RememberDescriptionMedia(Handle description, const std::shared_ptr<MediaSource>& media);
// True when `h` is a live handle made here.
bool IsValidHandle(Handle h);
// Releases every block still allocated: the last TerminateQTML.
void ReleaseAllBlocks();
// Sets the caller's MemError.
void SetMemError(OSErr error);

}  // namespace qts
