// QuickTime as the system sees it: the Movie Toolbox, the Image Compression Manager, the
// Sound Converter and the Memory Manager, with QuickTime for Windows' names, argument orders,
// structure layouts and type widths (`long` is 32-bit). Implemented by QuickTime.qts; the
// entry points below live in libtarvilo-runtime.so and forward into QuickTime.qts once
// InitializeQTML has loaded it. While it is not loaded, every call that returns an OSErr
// returns qtmlUninitialized (-2095) and does nothing; calls that return a value return 0 or
// null; calls that return nothing do nothing.
#pragma once

#include <cstdint>

#include "platform/com.h"

// ---- Basic types ------------------------------------------------------------------------
using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;  // 'vide' is 0x76696465: the first character in the top byte
using FourCharCode = uint32_t;
using ResType = uint32_t;
using Boolean = uint8_t;
using SInt8 = int8_t;
using UInt8 = uint8_t;
using SInt16 = int16_t;
using UInt16 = uint16_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using SInt64 = int64_t;
using UInt64 = uint64_t;
using Float64 = double;
using Byte = uint8_t;
using Fixed = int32_t;           // 16.16 signed
using UnsignedFixed = uint32_t;  // 16.16 unsigned
using Fract = int32_t;           // 2.30 signed
using Size = int32_t;            // byte counts of the Memory Manager
using ByteCount = uint32_t;
using ItemCount = uint32_t;
using Ptr = char*;
using Handle = char**;
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;
using Str255 = unsigned char[256];  // length byte, then up to 255 bytes
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];
using ConstStr255Param = const unsigned char*;
using StrFileName = Str255;  // QuickTime for Windows: a file name is a full path

using TimeValue = int32_t;
using TimeScale = int32_t;
using TimeValue64 = int64_t;
using MediaSampleFlags = uint32_t;
using CodecType = OSType;
using CodecFlags = uint16_t;
using CodecQ = uint32_t;
using ImageSequence = int32_t;  // an identifier, not a pointer
using GWorldFlags = uint32_t;

constexpr OSType FOUR_CHAR_CODE(const char (&c)[5]) {
  return (static_cast<OSType>(static_cast<uint8_t>(c[0])) << 24) |
         (static_cast<OSType>(static_cast<uint8_t>(c[1])) << 16) |
         (static_cast<OSType>(static_cast<uint8_t>(c[2])) << 8) |
         static_cast<OSType>(static_cast<uint8_t>(c[3]));
}

// QuickDraw rectangle: top, left, bottom, right.
struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
static_assert(sizeof(Rect) == 8);

struct MatrixRecord {
  Fixed matrix[3][3];  // [0][0..1], [1][0..1], [2][0..1] are 16.16; column 2 is 2.30
};
using MatrixRecordPtr = MatrixRecord*;

// ---- Opaque objects ---------------------------------------------------------------------
struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;

struct OpaqueGrafPort;
using GrafPtr = OpaqueGrafPort*;
using CGrafPtr = GrafPtr;
using GWorldPtr = CGrafPtr;
struct OpaqueGDevice;
using GDHandle = OpaqueGDevice**;
struct OpaqueColorTable;
using CTabHandle = OpaqueColorTable**;
struct OpaqueRegion;
using RgnHandle = OpaqueRegion**;
struct ComponentRecord;
using Component = ComponentRecord*;
using DecompressorComponent = Component;
struct OpaqueSoundConverter;
using SoundConverter = OpaqueSoundConverter*;

// ---- Files ------------------------------------------------------------------------------
// On this platform the name is a full path (length byte, then the bytes in the ANSI code
// page); vRefNum and parID are not used.
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  StrFileName name;
};

// ---- Sample descriptions (native byte order; extension atoms follow in file form) -------
#pragma pack(push, 2)
struct SampleDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
};
using SampleDescriptionPtr = SampleDescription*;
using SampleDescriptionHandle = SampleDescription**;

// idSize counts the structure and the extension atoms that follow it.
struct ImageDescription {
  int32_t idSize;
  CodecType cType;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revisionLevel;
  int32_t vendor;
  CodecQ temporalQuality;
  CodecQ spatialQuality;
  int16_t width;
  int16_t height;
  Fixed hRes;
  Fixed vRes;
  int32_t dataSize;
  int16_t frameCount;
  Str31 name;
  int16_t depth;
  int16_t clutID;
};
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescription**;

// Version 0: uncompressed or fixed-ratio sound. descSize counts the extension atoms too.
struct SoundDescription {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revlevel;
  int32_t vendor;
  int16_t numChannels;
  int16_t sampleSize;
  int16_t compressionID;  // -2: variable-size packets; -1: fixed-ratio compression; 0: none
  int16_t packetSize;
  UnsignedFixed sampleRate;
};
using SoundDescriptionPtr = SoundDescription*;
using SoundDescriptionHandle = SoundDescription**;

// Version 1 adds the packet figures of compressed sound.
struct SoundDescriptionV1 {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revlevel;
  int32_t vendor;
  int16_t numChannels;
  int16_t sampleSize;
  int16_t compressionID;
  int16_t packetSize;
  UnsignedFixed sampleRate;
  int32_t samplesPerPacket;  // frames in one packet
  int32_t bytesPerPacket;    // bytes of one channel's packet
  int32_t bytesPerFrame;     // bytes of one packet over all channels
  int32_t bytesPerSample;
};
using SoundDescriptionV1Ptr = SoundDescriptionV1*;
using SoundDescriptionV1Handle = SoundDescriptionV1**;

// Version 2: any rate and channel count; LPCM described by its flags.
struct SoundDescriptionV2 {
  int32_t descSize;
  OSType dataFormat;
  int32_t resvd1;
  int16_t resvd2;
  int16_t dataRefIndex;
  int16_t version;
  int16_t revlevel;
  int32_t vendor;
  int16_t always3;
  int16_t always16;
  int16_t alwaysMinus2;
  int16_t always0;
  uint32_t always65536;
  uint32_t sizeOfStructOnly;
  Float64 audioSampleRate;
  uint32_t numAudioChannels;
  int32_t always7F000000;
  uint32_t constBitsPerChannel;
  uint32_t formatSpecificFlags;
  uint32_t constBytesPerAudioPacket;
  uint32_t constLPCMFramesPerAudioPacket;
};
using SoundDescriptionV2Ptr = SoundDescriptionV2*;
using SoundDescriptionV2Handle = SoundDescriptionV2**;
#pragma pack(pop)
static_assert(sizeof(ImageDescription) == 86);
static_assert(offsetof(ImageDescription, cType) == 4);
static_assert(offsetof(ImageDescription, width) == 32);
static_assert(offsetof(ImageDescription, height) == 34);
static_assert(offsetof(ImageDescription, name) == 50);
static_assert(offsetof(ImageDescription, depth) == 82);
static_assert(sizeof(SoundDescription) == 36);
static_assert(sizeof(SoundDescriptionV1) == 52);
static_assert(sizeof(SoundDescriptionV2) == 72);

// Flags of SoundDescriptionV2::formatSpecificFlags (LPCM).
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

constexpr int16_t kVariableCompression = -2;  // SoundDescription::compressionID
constexpr int16_t fixedCompression = -1;
constexpr int16_t notCompressed = 0;

// ---- Sound converter --------------------------------------------------------------------
// The platform declares these with pointer-sized fields; on this 64-bit build the records
// are larger than on 32-bit Windows. ExtendedSoundComponentData::recordSize still carries
// the platform's figure, 68 (kExtendedSoundComponentDataRecordSize).
struct SoundComponentData {
  int32_t flags;
  OSType format;
  int16_t numChannels;
  int16_t sampleSize;  // bits
  UnsignedFixed sampleRate;
  int32_t sampleCount;
  Byte* buffer;
  int32_t reserved;
};
using SoundComponentDataPtr = SoundComponentData*;

struct ExtendedSoundComponentData {
  SoundComponentData desc;
  int32_t recordSize;
  int32_t extendedFlags;
  int32_t bufferSize;  // bytes in desc.buffer
  int32_t frameCount;
  int32_t* frameSizesArray;
  int32_t commonFrameSize;  // bytes of each packet when kExtendedSoundCommonFrameSizeValid
  void* extensionsPtr;
  int32_t extensionsSize;
  uint32_t bufferFlags;
  uint32_t bufferFlagsMask;
};
using ExtendedSoundComponentDataPtr = ExtendedSoundComponentData*;
constexpr int32_t kExtendedSoundComponentDataRecordSize = 68;

// Called by SoundConverterFillBuffer whenever it needs input: store a pointer to a
// SoundComponentData (or ExtendedSoundComponentData, flags kExtendedSoundData) describing
// the next input into *data; return false when no more input follows.
using SoundConverterFillBufferDataProcPtr = Boolean (*)(SoundComponentDataPtr* data, void* refCon);
using SoundConverterFillBufferDataUPP = SoundConverterFillBufferDataProcPtr;
inline SoundConverterFillBufferDataUPP NewSoundConverterFillBufferDataUPP(
    SoundConverterFillBufferDataProcPtr proc) {
  return proc;
}
inline void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP) {}

constexpr OSType kSoundNotCompressed = FOUR_CHAR_CODE("NONE");
constexpr OSType k8BitOffsetBinaryFormat = FOUR_CHAR_CODE("raw ");
constexpr OSType k16BitBigEndianFormat = FOUR_CHAR_CODE("twos");
constexpr OSType k16BitLittleEndianFormat = FOUR_CHAR_CODE("sowt");
constexpr OSType k24BitFormat = FOUR_CHAR_CODE("in24");
constexpr OSType k32BitFormat = FOUR_CHAR_CODE("in32");
constexpr OSType kFloat32Format = FOUR_CHAR_CODE("fl32");
constexpr OSType kFloat64Format = FOUR_CHAR_CODE("fl64");
constexpr OSType kULawCompression = FOUR_CHAR_CODE("ulaw");
constexpr OSType kALawCompression = FOUR_CHAR_CODE("alaw");
constexpr OSType kIMACompression = FOUR_CHAR_CODE("ima4");
constexpr OSType kMPEG4AudioFormat = FOUR_CHAR_CODE("mp4a");
constexpr OSType kAppleLosslessFormat = FOUR_CHAR_CODE("alac");
constexpr OSType kAudioFormatAMR = FOUR_CHAR_CODE("samr");
constexpr OSType kMPEGLayer3Format = FOUR_CHAR_CODE(".mp3");
constexpr OSType kLinearPCMFormat = FOUR_CHAR_CODE("lpcm");

constexpr int32_t kExtendedSoundData = 0x4000;  // SoundComponentData::flags
constexpr int32_t kExtendedSoundSampleCountNotValid = 1L << 0;
constexpr int32_t kExtendedSoundBufferSizeValid = 1L << 1;
constexpr int32_t kExtendedSoundFrameSizesValid = 1L << 2;
constexpr int32_t kExtendedSoundCommonFrameSizeValid = 1L << 3;
constexpr int32_t kExtendedSoundExtensionsValid = 1L << 4;
constexpr int32_t kExtendedSoundBufferFlagsValid = 1L << 5;

constexpr uint32_t kSoundConverterDidntFillBuffer = 1u << 0;
constexpr uint32_t kSoundConverterHasLeftOverData = 1u << 1;

constexpr OSType siDecompressionParams = FOUR_CHAR_CODE("wave");
constexpr OSType siClientAcceptsVBR = FOUR_CHAR_CODE("cvbr");

// Atoms inside a 'wave' extension.
constexpr OSType kAudioFormatAtomType = FOUR_CHAR_CODE("frma");
constexpr OSType kAudioEndianAtomType = FOUR_CHAR_CODE("enda");
constexpr OSType kAudioTerminatorAtomType = 0;

// ---- Media and pixel types --------------------------------------------------------------
constexpr OSType VideoMediaType = FOUR_CHAR_CODE("vide");
constexpr OSType SoundMediaType = FOUR_CHAR_CODE("soun");
constexpr OSType TextMediaType = FOUR_CHAR_CODE("text");
constexpr OSType TimeCodeMediaType = FOUR_CHAR_CODE("tmcd");

constexpr OSType k32ARGBPixelFormat = 0x00000020;
constexpr OSType k24RGBPixelFormat = 0x00000018;
constexpr OSType k32BGRAPixelFormat = FOUR_CHAR_CODE("BGRA");
constexpr OSType k32RGBAPixelFormat = FOUR_CHAR_CODE("RGBA");
constexpr OSType k2vuyPixelFormat = FOUR_CHAR_CODE("2vuy");  // Cb Y0 Cr Y1
constexpr OSType kYUVSPixelFormat = FOUR_CHAR_CODE("yuvs");  // Y0 Cb Y1 Cr, as YUY2
constexpr OSType kYUVUPixelFormat = FOUR_CHAR_CODE("yuvu");  // as 'yuvs', signed chroma
constexpr OSType kYUV420PixelFormat = FOUR_CHAR_CODE("y420");
constexpr OSType k422YpCbCr8CodecType = FOUR_CHAR_CODE("2vuy");
constexpr OSType kComponentVideoCodecType = FOUR_CHAR_CODE("yuv2");
constexpr OSType kRawCodecType = FOUR_CHAR_CODE("raw ");
constexpr OSType kH264CodecType = FOUR_CHAR_CODE("avc1");
constexpr OSType kMPEG4VisualCodecType = FOUR_CHAR_CODE("mp4v");
constexpr OSType kJPEGCodecType = FOUR_CHAR_CODE("jpeg");
constexpr OSType kMotionJPEGACodecType = FOUR_CHAR_CODE("mjpa");
constexpr OSType kDVCNTSCCodecType = FOUR_CHAR_CODE("dvc ");
constexpr OSType kDVCPALCodecType = FOUR_CHAR_CODE("dvcp");

// ---- Constants of the calls -------------------------------------------------------------
constexpr OSType gestaltQuickTime =
    FOUR_CHAR_CODE("qtim");  // response: 0xMMmmbb00, 7.6 = 0x07608000
constexpr SInt8 fsCurPerm = 0;
constexpr SInt8 fsRdPerm = 1;
constexpr SInt8 fsWrPerm = 2;
constexpr SInt8 fsRdWrPerm = 3;
constexpr int16_t newMovieActive = 1 << 0;
constexpr int16_t newMovieDontResolveDataRefs = 1 << 1;
constexpr int16_t newMovieDontAskUnresolvedDataRefs = 1 << 2;
constexpr MediaSampleFlags mediaSampleNotSync = 1 << 0;
constexpr MediaSampleFlags mediaSampleShadowSync = 1 << 1;
constexpr CodecQ codecMinQuality = 0x000;
constexpr CodecQ codecLowQuality = 0x100;
constexpr CodecQ codecNormalQuality = 0x300;
constexpr CodecQ codecMaxQuality = 0x3FF;
constexpr CodecQ codecLosslessQuality = 0x400;
constexpr int16_t srcCopy = 0;
constexpr CodecFlags codecFlagUseImageBuffer = 1 << 0;
constexpr CodecFlags codecFlagNoScreenUpdate = 1 << 5;

// ---- Result codes -----------------------------------------------------------------------
constexpr OSErr noErr = 0;
constexpr OSErr unimpErr = -4;
constexpr OSErr ioErr = -36;
constexpr OSErr eofErr = -39;
constexpr OSErr fnfErr = -43;
constexpr OSErr permErr = -54;
constexpr OSErr paramErr = -50;
constexpr OSErr bdNamErr = -37;
constexpr OSErr memFullErr = -108;
constexpr OSErr nilHandleErr = -109;
constexpr OSErr memWZErr = -111;
constexpr OSErr memLockedErr = -117;
constexpr OSErr badFormat = -206;
constexpr OSErr notEnoughBufferSpace = -207;
constexpr OSErr siUnknownInfoType = -231;
constexpr OSErr couldNotResolveDataRef = -2000;
constexpr OSErr badImageDescription = -2001;
constexpr OSErr cantFindHandler = -2003;
constexpr OSErr invalidMedia = -2008;
constexpr OSErr invalidTrack = -2009;
constexpr OSErr invalidMovie = -2010;
constexpr OSErr invalidSampleTable = -2011;
constexpr OSErr invalidDataRef = -2012;
constexpr OSErr invalidDuration = -2014;
constexpr OSErr invalidTime = -2015;
constexpr OSErr movieToolboxUninitialized = -2020;
constexpr OSErr maxSizeToGrowTooSmall = -2027;
constexpr OSErr badTrackIndex = -2028;
constexpr OSErr timeNotInMedia = -2032;
constexpr OSErr invalidSampleNum = -2037;
constexpr OSErr invalidSampleDescIndex = -2039;
constexpr OSErr invalidSampleDescription = -2041;
constexpr OSErr dataNotOpenForRead = -2042;
constexpr OSErr qtmlDllLoadErr = -2092;
constexpr OSErr qtmlDllEntryNotFoundErr = -2093;
constexpr OSErr qtmlUninitialized = -2095;
constexpr OSErr codecErr = -8960;
constexpr OSErr noCodecErr = -8961;
constexpr OSErr codecUnimpErr = -8962;
constexpr OSErr codecSizeErr = -8963;
constexpr OSErr codecBadDataErr = -8969;
constexpr OSErr codecExtensionNotFoundErr = -8971;

// ---- Image decompression records --------------------------------------------------------
struct ICMCompletionProcRecord;
using ICMCompletionProcRecordPtr = ICMCompletionProcRecord*;
struct ICMFrameTimeRecord;

// ---- Calls ------------------------------------------------------------------------------
extern "C" {
// Runtime. InitializeQTML loads QuickTime.qts from the folder named by the REG_SZ value
// "InstallDir" under HKEY_LOCAL_MACHINE\Software\QuickTime, else from the runtime library's
// own folder. Starts and ends are counted per process: only the first start loads, only the
// last end unloads (and releases every object QuickTime still holds).
TARVILO_API OSErr InitializeQTML(int32_t flags);
TARVILO_API void TerminateQTML();
TARVILO_API OSErr EnterMovies();
TARVILO_API void ExitMovies();
TARVILO_API OSErr GetMoviesError();
TARVILO_API OSErr Gestalt(OSType selector, int32_t* response);

// Files and movies.
TARVILO_API OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, ConstStr255Param fileName,
                               FSSpec* spec);
TARVILO_API OSErr OpenMovieFile(const FSSpec* fileSpec, int16_t* resRefNum, SInt8 permission);
// This platform's addition for names that do not fit a Str255: opens the file named by a
// zero-terminated path in the ANSI code page (UTF-8 here), as OpenMovieFile does.
TARVILO_API OSErr OpenMovieFileFromPath(const char* path, int16_t* resRefNum, SInt8 permission);
TARVILO_API OSErr NewMovieFromFile(Movie* theMovie, int16_t resRefNum, int16_t* resId,
                                   StringPtr resName, int16_t newMovieFlags,
                                   Boolean* dataRefWasChanged);
TARVILO_API OSErr CloseMovieFile(int16_t resRefNum);
TARVILO_API void DisposeMovie(Movie theMovie);
TARVILO_API void GetMovieBox(Movie theMovie, Rect* boxRect);
TARVILO_API TimeScale GetMovieTimeScale(Movie theMovie);
TARVILO_API TimeValue GetMovieDuration(Movie theMovie);
TARVILO_API int32_t GetMovieTrackCount(Movie theMovie);
TARVILO_API Track GetMovieIndTrack(Movie theMovie, int32_t index);  // index from 1
TARVILO_API Media GetTrackMedia(Track theTrack);
TARVILO_API Track GetMediaTrack(Media theMedia);
TARVILO_API Movie GetTrackMovie(Track theTrack);

// Track time (the movie's time scale) and the track's edits.
constexpr int16_t nextTimeTrackEdit = 1 << 2;
constexpr int16_t nextTimeEdgeOK = 1 << 14;
constexpr Fixed fixed1 = 0x00010000;
// With nextTimeTrackEdit: the start of the first edit after `time` (at it, with
// nextTimeEdgeOK) and that edit's duration; -1 and 0 when there is none. Rates other than
// positive ones and other flags find nothing.
TARVILO_API void GetTrackNextInterestingTime(Track theTrack, int16_t interestingTimeFlags,
                                             TimeValue time, Fixed rate, TimeValue* interestingTime,
                                             TimeValue* interestingDuration);
// QuickTime 7: the media display time shown at track time `value`; -1 inside an empty edit
// or outside every edit.
TARVILO_API TimeValue64 TrackTimeToMediaDisplayTime(TimeValue64 value, Track theTrack);
TARVILO_API void GetMediaHandlerDescription(Media theMedia, OSType* mediaType, Str255 creatorName,
                                            OSType* creatorManufacturer);

// Media.
TARVILO_API TimeScale GetMediaTimeScale(Media theMedia);
TARVILO_API TimeValue GetMediaDuration(Media theMedia);
// QuickTime 7's 64-bit media duration: the sum of the samples' decode durations.
TARVILO_API TimeValue64 GetMediaDecodeDuration(Media theMedia);
// QuickTime 7: the span of the samples' display times.
TARVILO_API TimeValue64 GetMediaDisplayDuration(Media theMedia);
TARVILO_API int32_t GetMediaSampleCount(Media theMedia);
TARVILO_API int32_t GetMediaSampleDescriptionCount(Media theMedia);
TARVILO_API int32_t GetMediaDataSize(Media theMedia, TimeValue startTime, TimeValue duration);
// Fills descH (resized as needed) with description `index` (from 1).
TARVILO_API void GetMediaSampleDescription(Media theMedia, int32_t index,
                                           SampleDescriptionHandle descH);
// *extension: a handle to resize and fill, or null for a new one. Finds the atom of type
// idType among the extension atoms (the whole atom: size, type, payload, big-endian).
TARVILO_API OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension,
                                               OSType idType);
// The payload of the index-th (from 1) extension atom of type idType.
TARVILO_API OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension,
                                               int32_t idType, int32_t index);
// Samples at `time`: a run of consecutive samples of one chunk with the same size, duration
// and description, at most maxNumberOfSamples (0: the whole run) and as fit maxSizeToGrow
// (0: no limit). dataOut (may be null) is resized to the data.
TARVILO_API OSErr GetMediaSample(Media theMedia, Handle dataOut, int32_t maxSizeToGrow,
                                 int32_t* size, TimeValue time, TimeValue* sampleTime,
                                 TimeValue* durationPerSample,
                                 SampleDescriptionHandle sampleDescriptionH,
                                 int32_t* sampleDescriptionIndex, int32_t maxNumberOfSamples,
                                 int32_t* numberOfSamples, int16_t* sampleFlags);
// The same with 64-bit times, the display offset, and a plain buffer of maxDataSize bytes.
TARVILO_API OSErr GetMediaSample2(Media theMedia, UInt8* dataOut, ByteCount maxDataSize,
                                  ByteCount* size, TimeValue64 decodeTime,
                                  TimeValue64* sampleDecodeTime,
                                  TimeValue64* decodeDurationPerSample, TimeValue64* displayOffset,
                                  SampleDescriptionHandle sampleDescriptionH,
                                  ItemCount* sampleDescriptionIndex, ItemCount maxNumberOfSamples,
                                  ItemCount* numberOfSamples, MediaSampleFlags* sampleFlags);

// Image decompression.
TARVILO_API OSErr QTNewGWorldFromPtr(GWorldPtr* gw, OSType pixelFormat, const Rect* boundsRect,
                                     CTabHandle cTable, GDHandle aGDevice, GWorldFlags flags,
                                     void* baseAddr, int32_t rowBytes);
TARVILO_API void DisposeGWorld(GWorldPtr offscreenGWorld);
TARVILO_API OSErr DecompressSequenceBeginS(ImageSequence* seqID, ImageDescriptionHandle desc,
                                           Ptr data, int32_t dataSize, CGrafPtr port, GDHandle gdh,
                                           const Rect* srcRect, MatrixRecordPtr matrix,
                                           int16_t mode, RgnHandle mask, CodecFlags flags,
                                           CodecQ accuracy, DecompressorComponent codec);
TARVILO_API OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize,
                                              CodecFlags inFlags, CodecFlags* outFlags,
                                              ICMCompletionProcRecordPtr asyncCompletionProc,
                                              const ICMFrameTimeRecord* frameTime);
TARVILO_API OSErr CDSequenceEnd(ImageSequence seqID);

// Sound conversion.
TARVILO_API OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                                     const SoundComponentData* outputFormat, SoundConverter* sc);
TARVILO_API OSErr SoundConverterClose(SoundConverter sc);
TARVILO_API OSErr SoundConverterSetInfo(SoundConverter sc, OSType selector, void* infoPtr);
TARVILO_API OSErr SoundConverterBeginConversion(SoundConverter sc);
TARVILO_API OSErr SoundConverterFillBuffer(SoundConverter sc,
                                           SoundConverterFillBufferDataUPP fillBufferDataUPP,
                                           void* fillBufferDataRefCon, void* outputBuffer,
                                           uint32_t outputBufferByteSize, uint32_t* bytesWritten,
                                           uint32_t* framesWritten, uint32_t* outputFlags);
TARVILO_API OSErr SoundConverterEndConversion(SoundConverter sc, void* outputPtr,
                                              uint32_t* outputFrames, uint32_t* outputBytes);

// Memory Manager. A handle points to a master pointer; a locked block keeps its address.
// A handle that the Memory Manager did not make is refused (MemError nilHandleErr or
// memWZErr) rather than followed.
TARVILO_API Handle NewHandle(Size byteCount);
TARVILO_API Handle NewHandleClear(Size byteCount);
TARVILO_API void SetHandleSize(Handle h, Size newSize);
TARVILO_API Size GetHandleSize(Handle h);
TARVILO_API void HLock(Handle h);
TARVILO_API void HUnlock(Handle h);
TARVILO_API void MoveHHi(Handle h);
TARVILO_API void HLockHi(Handle h);
TARVILO_API void DisposeHandle(Handle h);
TARVILO_API Ptr NewPtr(Size byteCount);
TARVILO_API Ptr NewPtrClear(Size byteCount);
TARVILO_API void DisposePtr(Ptr p);
TARVILO_API void BlockMove(const void* srcPtr, void* destPtr, Size byteCount);
TARVILO_API void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount);
TARVILO_API OSErr MemError();
}
