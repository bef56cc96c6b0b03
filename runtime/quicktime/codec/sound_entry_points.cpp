// The Sound Converter calls, over SoundConversion. The stand-in's "RefuseFormats" setting
// (HKEY_LOCAL_MACHINE\Software\QuickTime\StandIn) names formats for which SoundConverterOpen
// fails as if no decoder served them.
#include <algorithm>
#include <vector>

#include "codec_tags.h"
#include "object_registry.h"
#include "platform/win32.h"
#include "sound_converter.h"
#include "sound_format.h"
#include "standin/entry_points.h"

namespace qts {
namespace {

using codec::SoundConversion;

constexpr char kStandInKey[] = "Software\\QuickTime\\StandIn";
constexpr char kRefuseFormatsValue[] = "RefuseFormats";
constexpr DWORD kMaxSettingBytes = 4096;

codec::ObjectRegistry<SoundConverter, SoundConversion>& Converters() {
  static codec::ObjectRegistry<SoundConverter, SoundConversion> converters;
  return converters;
}

// Read at every open, so that a test or a user may change it while a process runs.
bool FormatRefused(OSType format) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStandInKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<BYTE> text(kMaxSettingBytes + 1, 0);
  DWORD type = 0;
  DWORD bytes = kMaxSettingBytes;
  const LSTATUS status =
      RegQueryValueExA(key, kRefuseFormatsValue, nullptr, &type, text.data(), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) ||
      bytes > kMaxSettingBytes) {
    return false;
  }
  text[bytes] = 0;
  const std::vector<OSType> refused =
      codec::ParseFormatList(reinterpret_cast<const char*>(text.data()));
  return std::find(refused.begin(), refused.end(), format) != refused.end();
}

std::shared_ptr<SoundConversion> Find(SoundConverter sc) {
  return Converters().Find(sc);
}

}  // namespace

namespace codec {
void ReleaseImageObjects();  // image_entry_points.cpp
}  // namespace codec

// The last end of the runtime: no converter, sequence or world outlives it. Calls that name
// one of them afterwards are refused as for any value never handed out.
void ReleaseCodecObjects() {
  Converters().Clear();
  codec::ReleaseImageObjects();
}

OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* sc) {
  if (sc == nullptr) {
    return paramErr;
  }
  *sc = nullptr;
  if (inputFormat == nullptr || outputFormat == nullptr) {
    return paramErr;
  }
  if (FormatRefused(inputFormat->format)) {
    return badFormat;
  }
  codec::QuietLibraryLog();
  std::unique_ptr<SoundConversion> conversion;
  const OSErr error = SoundConversion::Open(*inputFormat, *outputFormat, &conversion);
  if (error != noErr) {
    return error;
  }
  std::shared_ptr<SoundConversion> shared(std::move(conversion));
  auto id = reinterpret_cast<SoundConverter>(shared.get());
  Converters().Add(id, std::move(shared));
  *sc = id;
  return noErr;
}

OSErr SoundConverterClose(SoundConverter sc) {
  return Converters().Remove(sc) ? noErr : paramErr;
}

OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr) {
  auto conversion = Find(sc);
  return conversion ? conversion->SetInfo(selector, infoPtr) : paramErr;
}

OSErr SoundConverterBeginConversion(SoundConverter sc) {
  auto conversion = Find(sc);
  return conversion ? conversion->BeginConversion() : paramErr;
}

OSErr SoundConverterFillBuffer(SoundConverter sc, SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               uint32_t outputBufferByteSize, uint32_t* bytesWritten,
                               uint32_t* framesWritten, uint32_t* outputFlags) {
  auto conversion = Find(sc);
  if (!conversion) {
    return paramErr;
  }
  return conversion->FillBuffer(fillBufferDataUPP, fillBufferDataRefCon, outputBuffer,
                                outputBufferByteSize, bytesWritten, framesWritten, outputFlags);
}

OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr, uint32_t* outputFrames,
                                  uint32_t* outputBytes) {
  auto conversion = Find(sc);
  return conversion ? conversion->EndConversion(outputPtr, outputFrames, outputBytes) : paramErr;
}

}  // namespace qts
