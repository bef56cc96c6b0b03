// The calls that the codec side implements (runtime/quicktime/codec): image decompression
// and sound conversion, as qts::Foo with the signature of Foo. Weak, so that QuickTime.qts
// links without them; a missing one leaves a null table entry.
#pragma once

#include "platform/quicktime.h"

namespace qts {
#define QT_FUNCTION(returnType, name, parameters, arguments)
#define QT_CODEC_FUNCTION(returnType, name, parameters, arguments) \
  __attribute__((weak)) returnType name parameters;
#include "functions.def"
#undef QT_CODEC_FUNCTION
#undef QT_FUNCTION
}  // namespace qts

namespace qts {
// Releases every graphics world, decompression sequence and sound converter still open:
// called by the last TerminateQTML.
__attribute__((weak)) void ReleaseCodecObjects();
// The picture size that the codec's own data gives (by decoding `sample`, a sync sample of
// that description), for an image description that stores none. False when it gives none.
__attribute__((weak)) bool ProbePictureSize(const uint8_t* description, size_t descriptionBytes,
                                            const uint8_t* sample, size_t sampleBytes, int* width,
                                            int* height);
}  // namespace qts
