// Turns the samples of one QuickTime sound track into blocks of audio bytes stamped with
// stream times (100-ns units, 0 = where the latest Seek placed the reader). Works on the
// track's Media in media time, from 0 to the media's duration; edit lists are not applied.
//
// Two modes, fixed by Open:
// - converter mode: the sound converter decodes whatever is stored into signed 16-bit
//   samples with the track's own rate and channel count; the reader pulls one block of at
//   most 65536 bytes per ReadBlock and feeds the converter from SourceDataProc;
// - pass-through mode (no converter could be opened): each ReadBlock hands over up to 4000
//   stored samples or 65536 bytes unchanged; the pin converts what it knows.
//
// Threads: the reader has no lock; its pin serialises it. Open runs on the thread that loads
// the file (the pin's constructor) and Close on the thread that destroys the pin; Seek,
// SetStop and ReadBlock (and SourceDataProc, called back from inside ReadBlock) run on the
// pin's worker thread under the pin's streamLock. The figures are written by Open only; the
// pin reads them on its connecting threads. Each field group below names its writer and its
// guard.
#pragma once

#include <cstdint>

#include "platform/quicktime.h"
#include "qt_owned.h"

namespace tarvilo {

class AudioTrackReader {
 public:
  AudioTrackReader() = default;
  ~AudioTrackReader();
  AudioTrackReader(const AudioTrackReader&) = delete;
  AudioTrackReader& operator=(const AudioTrackReader&) = delete;

  // Reads the figures and opens the converter. Returns the stream duration (100-ns units).
  // Never fails; a track it cannot describe leaves Usable() false.
  int64_t Open(Media trackMedia);
  // Starts reading at trunc(media duration x fraction); the fraction is taken within 0..1.
  // Compressed sound is decoded from 4096 frames (at least one packet) before the packet
  // holding that point, so that the first samples equal those of continuous decoding, and
  // what lies before the point is cut. Pass-through hands out compressed packets from the
  // one before the packet holding the point, stamped before 0.
  void Seek(double fraction);
  // The stream time (100 ns, from the seek point) at which delivery ends; the last block is
  // cut there, in its stamps and, where the data is samples, in its data. Set after Seek;
  // none by default.
  void SetStop(int64_t stopTime100ns);
  // Produces the next block into destination (room for `capacity` bytes; a block is at most
  // BlockBytes()). Returns endReached: set when this block is the last one.
  bool ReadBlock(uint8_t* destination, int32_t capacity, int32_t* length, int64_t* start,
                 int64_t* stop);
  // Releases the QuickTime objects and blocks; the destructor calls it too.
  void Close();

  // The figures Open read.
  // Frames per second, as the description carries it (version 2 descriptions: any rate).
  uint32_t OutputSampleRate() const { return sampleRateHz; }
  int16_t OutputChannels() const { return outputFormat.numChannels; }
  int16_t SampleBits() const { return converter.get() != nullptr ? 16 : sourceFormat.sampleSize; }
  int32_t BlockBytes() const { return blockBytes; }
  // False when the track has no usable description (no description, no channels, no rate,
  // a time scale of 0) or the reader's block could not be allocated: the pin cannot deliver.
  bool Usable() const { return usable; }
  bool ConverterMode() const { return converter.get() != nullptr; }
  OSType PassThroughFormat() const { return passThroughFormat; }
  OSType DataFormat() const { return dataFormat; }
  // The stored samples are little-endian ('enda' in the description's 'wave' parameters),
  // for the formats whose name leaves the byte order open (in24, in32, fl32, fl64).
  bool StoredLittleEndian() const { return storedLittleEndian; }
  double BitRate() const { return bitRate; }
  int32_t MaxSourceBytes() const { return maxSourceBytes; }
  TimeValue MediaDuration() const { return mediaDuration; }
  TimeScale MediaTimeScale() const { return timeScale; }
  // The run's state: read them on the worker thread, under the pin's streamLock.
  bool EndReached() const { return endReached != 0; }
  // The QuickTime result of the latest call.
  OSErr LastError() const { return lastError; }

  static constexpr int32_t kBlockBytes = 65536;
  // Pass-through fetches take at most this many stored samples.
  static constexpr int32_t kPassThroughMaxSamples = 4000;
  // Upper bound of one converter-mode fetch (a second of 16 bytes per channel per frame
  // would pass 2 GiB for a hostile channel count and rate).
  static constexpr int32_t kMaxSourceBytesLimit = 16 << 20;

 private:
  bool ReadDescription(SoundDescriptionHandle description);
  void OpenConverter(SoundDescriptionHandle description);
  bool ReadConvertedBlock(uint8_t* destination, int32_t capacity, int32_t* length, int64_t* start,
                          int64_t* stop);
  bool ReadStoredBlock(uint8_t* destination, int32_t capacity, int32_t* length, int64_t* start,
                       int64_t* stop);
  int64_t MediaToStream(int64_t mediaTime) const;
  // Output frames in `mediaUnits` of media time, rounded up.
  int64_t MediaToFrames(int64_t mediaUnits) const;
  int64_t FramesToStream(int64_t frames) const;
  // Media time of the packet that starts at least `primingFrames` (and at least one packet)
  // before the packet holding `time`; `time` itself at the start or when the media cannot
  // say.
  TimeValue PrimingStart(TimeValue time, int64_t primingFrames) const;

  // The state of one conversion run, handed to the converter's callback. Written by Seek
  // and by SourceDataProc on the worker thread (under streamLock).
  struct SourceFillRecord {
    ExtendedSoundComponentData extended{};  // describes the stored data just fetched
    OwnedLockedHandle sourceData;  // maxSourceBytes; made by the first Seek, released by Close
    Media media = nullptr;
    TimeValue fetchTime = 0;  // media time of the next fetch
    TimeValue endTime = 0;    // media duration: fetching stops at or after it
    int32_t maxSourceBytes = 0;
    Boolean moreSource = 0;      // 1 while stored data remains
    Boolean isVariableRate = 0;  // compressionID -2: variable-size packets (set by Open)
    Boolean markFirstFetch = 0;  // set by each Seek; the next fetch records its times
    Boolean firstFetchSeen = 0;  // a fetch of this run has recorded its times
    TimeValue firstRequestedTime = 0;
    TimeValue firstSampleTime = 0;
  };
  // The converter's input callback; refCon is the SourceFillRecord.
  static Boolean SourceDataProc(SoundComponentDataPtr* data, void* refCon);

  // The figures: written by Open on the pin's constructing thread, before any other thread
  // sees the reader; then only read, from any thread (Close, on the destroying thread, clears
  // `usable`).
  Media media = nullptr;
  TimeValue mediaDuration = 0;  // media time units
  TimeScale timeScale = 0;      // media time units per second
  SoundComponentData sourceFormat{};
  SoundComponentData outputFormat{};
  int32_t maxSourceBytes = 0;  // converter mode only
  int32_t blockBytes = kBlockBytes;
  int32_t mediaDataSize = 0;     // bytes of the whole media
  double bitRate = 0;            // bits per second of the stored media
  OSType passThroughFormat = 0;  // 0 in converter mode
  OSType dataFormat = 0;
  bool usable = false;
  uint32_t sampleRateHz = 0;  // frames per second
  bool storedLittleEndian = false;
  bool compressed = false;  // the description's compressionID is not 0

  // The QuickTime objects: made by Open (the source data by the first Seek, on the worker
  // under streamLock), used by the worker under streamLock, released by Close in the order
  // block, source data (in fillRecord), converter.
  OwnedSoundConverter converter;   // none in pass-through mode
  OwnedLockedHandle outputBlock;   // locked, kBlockBytes
  uint8_t* outputBytes = nullptr;  // its address
  SourceFillRecord fillRecord;

  // The run: written by Seek, SetStop and ReadBlock on the worker thread (under streamLock);
  // Open sets lastError and clears endReached before the worker starts.
  OSErr lastError = noErr;
  // Converter mode: stream time (100 ns) of the next block's start. Pass-through mode: media
  // time of the next fetch.
  int64_t position = 0;
  int64_t nextPosition = 0;
  uint32_t converterFlags = 0;  // output flags of the latest SoundConverterFillBuffer
  int32_t endReached = 0;
  // Where the latest Seek placed the reader (media time; stream time 0, from which the time
  // stamps count) and where delivery stops (stream time, 100 ns; INT64_MAX: the media's end).
  TimeValue seekTime = 0;
  int64_t stopTime = INT64_MAX;
  // Converter mode, counted in output frames from the seek point: frames delivered, frames
  // still to cut from the front of the run (decoded from before the seek point), and the
  // frame at which delivery ends (the media's end or the stop).
  int64_t framesOut = 0;
  int64_t framesToCut = 0;
  bool cutKnown = false;
  int64_t frameLimit = 0;
  // Pass-through mode: the next fetch is the first after a Seek.
  bool firstPassThroughFetch = false;
  // Converter mode: consecutive fills that gave no bytes while claiming more to come.
  int emptyFills = 0;
};

}  // namespace tarvilo
