// The Image Compression Manager calls: graphics worlds over the caller's pixels and
// decompression sequences into them.
#include <atomic>
#include <cstring>

#include "codec_tags.h"
#include "decompression_sequence.h"
#include "graphics_world.h"
#include "object_registry.h"
#include "standin/entry_points.h"
#include "standin/media_source.h"

namespace qts {
namespace {

using codec::DecompressionSequence;
using codec::GraphicsWorld;

// Largest picture side accepted from a description or a rectangle.
constexpr int kMaxPictureSide = 16384;

codec::ObjectRegistry<GWorldPtr, GraphicsWorld>& Worlds() {
  static codec::ObjectRegistry<GWorldPtr, GraphicsWorld> worlds;
  return worlds;
}

// A sequence ends with CDSequenceEnd or the runtime's last end (TerminateQTML). Those a client
// never ended are not destroyed when the library unloads: destroying one joins its threads,
// which must not happen under the loader's lock (the Winelib build's) or once the process's
// exit has begun. They are left to the process's end.
class SequenceRegistry : public codec::ObjectRegistry<ImageSequence, DecompressionSequence> {
 public:
  SequenceRegistry() = default;
  SequenceRegistry(const SequenceRegistry&) = delete;
  SequenceRegistry& operator=(const SequenceRegistry&) = delete;
  ~SequenceRegistry() { Abandon(); }
};

SequenceRegistry& Sequences() {
  static SequenceRegistry sequences;
  return sequences;
}

ImageSequence NextSequenceId() {
  static std::atomic<int32_t> next{0};
  int32_t id = ++next;
  if (id <= 0) {  // after two thousand million sequences, start again above 0
    next = 1;
    id = 1;
  }
  return id;
}

}  // namespace

namespace codec {
// Sequences first: each holds its world.
void ReleaseImageObjects() {
  Sequences().Clear();
  Worlds().Clear();
}
}  // namespace codec

OSErr QTNewGWorldFromPtr(GWorldPtr* gw, OSType pixelFormat, const Rect* boundsRect,
                         CTabHandle /*cTable*/, GDHandle /*aGDevice*/, GWorldFlags /*flags*/,
                         void* baseAddr, int32_t rowBytes) {
  if (gw == nullptr) {
    return paramErr;
  }
  *gw = nullptr;
  if (boundsRect == nullptr || baseAddr == nullptr) {
    return paramErr;
  }
  const int bytesPerPixel = codec::WorldBytesPerPixel(pixelFormat);
  if (bytesPerPixel == 0) {
    return paramErr;
  }
  const int width = int(boundsRect->right) - int(boundsRect->left);
  const int height = int(boundsRect->bottom) - int(boundsRect->top);
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      rowBytes < int64_t(width) * bytesPerPixel) {
    return paramErr;
  }
  auto world = std::make_shared<GraphicsWorld>();
  world->pixelFormat = pixelFormat;
  world->width = width;
  world->height = height;
  world->baseAddr = static_cast<uint8_t*>(baseAddr);
  world->rowBytes = rowBytes;
  // The world's own address is its identity; it lives until DisposeGWorld.
  GWorldPtr id = reinterpret_cast<GWorldPtr>(world.get());
  Worlds().Add(id, std::move(world));
  *gw = id;
  return noErr;
}

void DisposeGWorld(GWorldPtr offscreenGWorld) {
  Worlds().Remove(offscreenGWorld);
}

OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc, Ptr /*data*/,
                               int32_t /*dataSize*/, CGrafPtr port, GDHandle /*gdh*/,
                               const Rect* /*srcRect*/, MatrixRecordPtr /*matrix*/,
                               int16_t /*mode*/, RgnHandle /*mask*/, CodecFlags /*flags*/,
                               CodecQ /*accuracy*/, DecompressorComponent /*codec*/) {
  if (seqID == nullptr) {
    return paramErr;
  }
  *seqID = 0;
  if (desc == nullptr) {
    return nilHandleErr;
  }
  // The handle's own size bounds what is read; GetHandleSize refuses a foreign handle.
  const Size handleBytes = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (handleBytes < Size(sizeof(ImageDescription)) || *desc == nullptr) {
    return badImageDescription;
  }
  ImageDescription header;
  std::memcpy(&header, *desc, sizeof(header));
  if (header.width <= 0 || header.height <= 0 || header.width > kMaxPictureSide ||
      header.height > kMaxPictureSide) {
    return badImageDescription;
  }
  std::shared_ptr<GraphicsWorld> world = Worlds().Find(port);
  if (!world) {
    return paramErr;
  }
  codec::ImageFormat format;
  format.cType = header.cType;
  format.width = header.width;
  format.height = header.height;
  format.depth = header.depth;
  const Size described = header.idSize < Size(sizeof(ImageDescription))
                             ? Size(sizeof(ImageDescription))
                             : (header.idSize < handleBytes ? header.idSize : handleBytes);
  const auto* bytes = reinterpret_cast<const uint8_t*>(*desc);
  format.extensions.assign(bytes + sizeof(ImageDescription), bytes + described);

  codec::QuietLibraryLog();
  OSErr error = noErr;
  std::shared_ptr<DecompressionSequence> sequence = DecompressionSequence::Create(
      format, std::move(world), MediaForDescription(reinterpret_cast<Handle>(desc)), &error);
  if (!sequence) {
    return error != noErr ? error : noCodecErr;
  }
  const ImageSequence id = NextSequenceId();
  Sequences().Add(id, std::move(sequence));
  *seqID = id;
  return noErr;
}

OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize,
                                  CodecFlags /*inFlags*/, CodecFlags* outFlags,
                                  ICMCompletionProcRecordPtr /*asyncCompletionProc*/,
                                  const ICMFrameTimeRecord* /*frameTime*/) {
  if (outFlags != nullptr) {
    *outFlags = 0;
  }
  std::shared_ptr<DecompressionSequence> sequence = Sequences().Find(seqID);
  if (!sequence) {
    return paramErr;
  }
  if (data == nullptr || dataSize <= 0) {
    return paramErr;
  }
  return sequence->DecodeFrame(reinterpret_cast<const uint8_t*>(data), size_t(dataSize));
}

OSErr CDSequenceEnd(ImageSequence seqID) {
  return Sequences().Remove(seqID) ? noErr : paramErr;
}

}  // namespace qts
