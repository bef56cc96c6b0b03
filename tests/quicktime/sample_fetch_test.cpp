// GetMediaSample's run rule, GetMediaSample2's one sample with its display offset, and the
// failures for bad times and small buffers.
#include <cstring>
#include <thread>

#include "qt_test_env.h"

namespace {

using namespace moviewriter;
using qttest::OpenWritten;
using qttest::TrackMedia;

// The tests here write a small movie with known contents, open it, and fetch through the public
// calls, comparing times, counts and bytes with values worked out from the spec. The base fixture
// starts the runtime before a test and ends it after, so movies and handles are usable only inside
// the test body.
class SampleFetch : public qttest::QuickTimeTest {};

// The fill byte is repeated over the whole sample, so a fetched byte tells which sample it came
// from. Description indexes count from 1, and the default picks the track's first entry.
SampleSpec Sample(size_t bytes, uint32_t duration, uint8_t fill, uint32_t description = 1) {
  SampleSpec s;
  s.data = Bytes(bytes, fill);
  s.duration = duration;
  s.descriptionIndex = description;
  return s;
}

// The times start at -1, which is no valid sample time, so an output the call left alone cannot
// pass for a real answer of 0.
struct Fetched {
  OSErr error = noErr;
  int32_t size = 0;
  TimeValue sampleTime = -1;
  TimeValue duration = -1;
  int32_t count = 0;
  int32_t descriptionIndex = 0;
  Bytes data;
};

// Passes an empty handle that GetMediaSample grows to fit the run. A maxSamples or maxSize of 0
// sets no limit: the run then goes on until the chunk or the run rule ends it.
Fetched Fetch(Media media, TimeValue time, int32_t maxSamples, int32_t maxSize) {
  Fetched f;
  Handle h = NewHandle(0);
  f.error = GetMediaSample(media, h, maxSize, &f.size, time, &f.sampleTime, &f.duration, nullptr,
                           &f.descriptionIndex, maxSamples, &f.count, nullptr);
  // The length comes from the handle, not from f.size, so a caller can hold the two against each
  // other. The copy must be made before the handle is disposed.
  f.data.assign(*h, *h + GetHandleSize(h));
  DisposeHandle(h);
  return f;
}

// Chunks of three samples. Sizes and durations change inside chunks, and the last chunk
// switches description.
TEST_F(SampleFetch, RunsAreConsecutiveSamplesOfOneChunkWithOneSizeDurationAndDescription) {
  TrackSpec track;
  track.handlerType = kVide;
  track.descriptions = {ImageEntry(kYuvs, 2, 2), ImageEntry(k2vuy, 2, 2)};
  track.samplesPerChunk = 3;
  // Samples 1 to 7 last 10 units and start at 0, 10, up to 60. Samples 8, 9 and 10 last 20 and
  // start at 70, 90 and 110.
  track.samples = {Sample(100, 10, 1),   Sample(100, 10, 2), Sample(100, 10, 3),  // chunk 1
                   Sample(100, 10, 4),   Sample(200, 10, 5), Sample(200, 10, 6),  // chunk 2
                   Sample(50, 10, 7),    Sample(50, 20, 8),  Sample(50, 20, 9),   // chunk 3
                   Sample(50, 20, 10, 2)};                                        // chunk 4
  MovieSpec spec;
  spec.tracks = {track};
  Movie movie = OpenWritten("runs.mov", spec);
  ASSERT_NE(movie, nullptr);
  Media media = TrackMedia(movie, 1);
  // In the failing rows the fields after the error are placeholders that are not compared. Time 15
  // falls in sample 2 (10 to 20), which leaves two samples of chunk 1, so count 2 and 200 bytes. A
  // maximum of 250 takes two samples of 100, as a third would need 300.
  struct Case {
    const char* why;
    TimeValue time;
    int32_t maxSamples, maxSize;
    OSErr error;
    TimeValue sampleTime;
    int32_t count, size, descriptionIndex;
  } cases[] = {
      {"whole chunk", 0, 0, 0, noErr, 0, 3, 300, 1},
      {"a time inside a sample starts at that sample", 15, 0, 0, noErr, 10, 2, 200, 1},
      {"as many as asked", 0, 2, 0, noErr, 0, 2, 200, 1},
      {"as many as fit", 0, 0, 250, noErr, 0, 2, 200, 1},
      {"a size change ends the run", 30, 0, 0, noErr, 30, 1, 100, 1},
      {"same size to the chunk end", 40, 0, 0, noErr, 40, 2, 400, 1},
      {"a duration change ends the run", 60, 0, 0, noErr, 60, 1, 50, 1},
      {"same duration to the chunk end", 70, 0, 0, noErr, 70, 2, 100, 1},
      {"second description", 110, 0, 0, noErr, 110, 1, 50, 2},
      {"one sample larger than the maximum", 40, 0, 150, maxSizeToGrowTooSmall, -1, 0, 0, 0},
      {"negative time", -1, 0, 0, invalidTime, -1, 0, 0, 0},
      {"time at the end", 130, 0, 0, invalidTime, -1, 0, 0, 0},
  };
  // Seven samples of 10 and three of 20 make 130, so 130 is the first time past the end and must
  // be refused as a start.
  EXPECT_EQ(GetMediaDuration(media), 130);
  // The run's own description comes back with it.
  Handle description = NewHandle(0);
  // With a null data handle the call still succeeds and fills in the description alone. Time 110
  // is sample 10, the one sample that uses the second entry.
  ASSERT_EQ(GetMediaSample(media, nullptr, 0, nullptr, 110, nullptr, nullptr,
                           reinterpret_cast<SampleDescriptionHandle>(description), nullptr, 1,
                           nullptr, nullptr),
            noErr);
  // The fixed part of an image description is 86 bytes, and the handle must hold all of it before
  // cType is read through the cast.
  ASSERT_GE(GetHandleSize(description), 86);
  EXPECT_EQ(reinterpret_cast<ImageDescription*>(*description)->cType, FOUR_CHAR_CODE("2vuy"));
  DisposeHandle(description);
  for (const Case& c : cases) {
    Fetched f = Fetch(media, c.time, c.maxSamples, c.maxSize);
    EXPECT_EQ(f.error, c.error) << c.why;
    // After an expected failure the error code is the whole check, since the outputs carry no run.
    if (c.error != noErr)
      continue;
    EXPECT_EQ(f.sampleTime, c.sampleTime) << c.why;
    EXPECT_EQ(f.count, c.count) << c.why;
    EXPECT_EQ(f.size, c.size) << c.why;
    EXPECT_EQ(int32_t(f.data.size()), c.size) << c.why;
    EXPECT_EQ(f.descriptionIndex, c.descriptionIndex) << c.why;
    // The bytes are the samples' own: each sample is filled with its number.
    int first = c.sampleTime < 70 ? c.sampleTime / 10 : 7 + (c.sampleTime - 70) / 20;
    // Fill values count from 1 while `first` counts from 0. At sample time 40, `first` is 4: the
    // run begins with fill 5 and, with a count of 2, ends with fill 6. At 110 it is 7 + 40 / 20 =
    // 9, so fill 10.
    EXPECT_EQ(f.data.front(), first + 1) << c.why;
    EXPECT_EQ(f.data.back(), first + c.count) << c.why;
  }
  DisposeMovie(movie);
}

// Display offsets (ctts version 0 and 1, negative ones too) and sync flags come back per
// sample, exactly as stored.
TEST_F(SampleFetch, OneSampleWithDisplayOffsetAndSyncFlag) {
  // The last offset is negative and must come back as -10 under version 0 too, although the ISO
  // format defines that version's field as unsigned.
  const int32_t offsets[] = {20, 50, 0, 0, 30, -10};
  const bool sync[] = {true, false, false, false, true, false};
  for (int version : {0, 1}) {
    TrackSpec track;
    track.handlerType = kVide;
    track.cttsVersion = version;
    track.descriptions = {ImageEntry(FourCC("avc1"), 2, 2)};
    track.samplesPerChunk = 6;
    for (int i = 0; i < 6; ++i) {
      SampleSpec s = Sample(40, 10, uint8_t(i));
      s.displayOffset = offsets[i];
      s.sync = sync[i];
      track.samples.push_back(s);
    }
    MovieSpec spec;
    spec.tracks = {track};
    Movie movie = OpenWritten("offsets.mov", spec);
    ASSERT_NE(movie, nullptr);
    Media media = TrackMedia(movie, 1);
    for (int i = 0; i < 6; ++i) {
      uint8_t data[40] = {};
      ByteCount size = 0;
      TimeValue64 decodeTime = -1, duration = -1, displayOffset = -1;
      ItemCount count = 0;
      // Starting with all these bits set means a call that never writes the flags fails on the
      // sync samples, where the not-sync bit must be clear.
      MediaSampleFlags flags = 0xFFFF;
      // The time asked for lies in the middle of the sample, and the decode time returned must be
      // its start: for sample 3, asking 35 gives 30.
      ASSERT_EQ(GetMediaSample2(media, data, sizeof data, &size, 10 * i + 5, &decodeTime, &duration,
                                &displayOffset, nullptr, nullptr, 1, &count, &flags),
                noErr);
      EXPECT_EQ(size, 40u);
      EXPECT_EQ(decodeTime, 10 * i);
      EXPECT_EQ(duration, 10);
      EXPECT_EQ(displayOffset, offsets[i]) << "version " << version << " sample " << i;
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(flags & mediaSampleNotSync, sync[i] ? 0u : mediaSampleNotSync) << i;
      EXPECT_EQ(data[0], i);
    }
    // One byte short of the 40-byte sample. The 0xEE pattern shows whether anything was copied
    // before the refusal.
    uint8_t small[39];
    std::memset(small, 0xEE, sizeof small);
    EXPECT_EQ(GetMediaSample2(media, small, sizeof small, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1, nullptr, nullptr),
              maxSizeToGrowTooSmall);
    EXPECT_EQ(small[0], 0xEE);  // nothing written into a buffer that is too small
    // Six samples of 10 units end at 60, so no sample holds this time, and the time error is the
    // one reported even though the buffer is short as well.
    EXPECT_EQ(GetMediaSample2(media, small, sizeof small, nullptr, 60, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 1, nullptr, nullptr),
              invalidTime);
    DisposeMovie(movie);
  }
}

// PCM as QuickTime stores it: one media sample per frame, bytes counted per frame (twos)
// or per packet (ima4: 64 frames in 34 bytes a channel).
TEST_F(SampleFetch, SoundFollowsTheFrameModel) {
  const std::vector<int16_t> pcm = KnownPcm(2, 3000);
  MovieSpec spec;
  spec.tracks = {PcmSoundTrack(kTwos, 2, 44100, pcm, 1000)};
  TrackSpec ima;
  ima.handlerType = kSoun;
  ima.timeScale = 22050;
  ima.soundFrameModel = true;
  // With two channels a packet holds 64 frames in 2 * 34 = 68 bytes, which is what bytesPerFrame
  // stores here.
  SoundEntryFields fields;
  fields.format = FourCC("ima4");
  fields.channels = 2;
  fields.sampleRate = 22050;
  fields.version = 1;
  fields.compressionId = -1;
  fields.samplesPerPacket = 64;
  fields.bytesPerPacket = 34;
  fields.bytesPerFrame = 68;
  fields.bytesPerSample = 2;
  ima.descriptions = {SoundEntry(fields)};
  for (int chunk = 0; chunk < 2; ++chunk) {
    SampleSpec s;
    // Ten packets of 64 frames make 640 frames, matching the 10 * 68 bytes pushed below. Each
    // packet is filled with chunk * 100 + packet number, so the second packet of the second chunk
    // holds 101.
    s.frames = 640;
    for (int i = 0; i < 10 * 68; ++i)
      s.data.push_back(uint8_t(chunk * 100 + i / 68));
    ima.samples.push_back(s);
  }
  spec.tracks.push_back(ima);
  spec.tracks.push_back(PcmSoundTrack(kLpcm, 2, 48000, pcm, 1000));
  Movie movie = OpenWritten("frames.mov", spec);
  ASSERT_NE(movie, nullptr);

  Media twos = TrackMedia(movie, 1);
  EXPECT_EQ(GetMediaSampleCount(twos), 3000);
  EXPECT_EQ(GetMediaDuration(twos), 3000);
  // A frame is two channels of 16 bits, 4 bytes, so 3000 frames take 12000.
  EXPECT_EQ(GetMediaDataSize(twos, 0, 3000), 12000);
  Bytes all = EncodePcm(kTwos, pcm);
  Fetched f = Fetch(twos, 0, 0, 0);
  ASSERT_EQ(f.error, noErr);
  EXPECT_EQ(f.count, 1000);  // the whole chunk
  EXPECT_EQ(f.duration, 1);
  EXPECT_EQ(f.data, Bytes(all.begin(), all.begin() + 4000));
  // Frame 1500 has 500 frames left in its chunk (1000 to 2000), but 1000 bytes hold 250 frames of
  // 4. The data begins at byte 1500 * 4 = 6000.
  f = Fetch(twos, 1500, 4000, 1000);
  ASSERT_EQ(f.error, noErr);
  EXPECT_EQ(f.sampleTime, 1500);
  EXPECT_EQ(f.count, 250);  // as fit 1000 bytes
  EXPECT_EQ(f.data, Bytes(all.begin() + 6000, all.begin() + 7000));

  Media packets = TrackMedia(movie, 2);
  EXPECT_EQ(GetMediaSampleCount(packets), 1280);
  // Frame 710 is 70 frames into the chunk that starts at 640, so it lies in the packet covering
  // 704 to 767. The run starts at that packet and takes the nine left: 576 frames in 612 bytes.
  f = Fetch(packets, 710, 0, 0);  // inside the second packet of the second chunk
  ASSERT_EQ(f.error, noErr);
  EXPECT_EQ(f.sampleTime, 640 + 64);
  EXPECT_EQ(f.count, 640 - 64);
  EXPECT_EQ(f.size, 9 * 68);
  EXPECT_EQ(f.data.front(), 101);
  // Two packets would be 128 frames, more than the 100 asked for, so the run stops after one.
  f = Fetch(packets, 0, 100, 0);  // whole packets only
  EXPECT_EQ(f.count, 64);
  EXPECT_EQ(f.size, 68);
  EXPECT_EQ(Fetch(packets, 0, 0, 67).error, maxSizeToGrowTooSmall);

  Media lpcm = TrackMedia(movie, 3);  // version 2: the frame's bytes come from its fields
  f = Fetch(lpcm, 2000, 0, 0);
  ASSERT_EQ(f.error, noErr);
  EXPECT_EQ(f.count, 1000);
  // The size must be right before the comparison below, which reads as many bytes of `all` as were
  // fetched.
  ASSERT_EQ(f.data.size(), 4000u);
  // The position of the first differing byte is compared, so a failure tells where the data goes
  // wrong. The expected bytes are the 'twos' encoding, from frame 2000 at byte 8000.
  EXPECT_EQ(std::mismatch(f.data.begin(), f.data.end(), all.begin() + 8000).first - f.data.begin(),
            4000);
  DisposeMovie(movie);
}

// The same table read through every layout the files use: moov after mdat, 64-bit chunk
// offsets and mdat size, compact sizes, ISO brand.
TEST_F(SampleFetch, LayoutsGiveTheSameSamples) {
  struct Case {
    const char* name;
    bool moovFirst, offsets64, largeMdat, compact, quickTime;
  } cases[] = {{"moov first", true, false, false, false, true},
               {"moov last", false, false, false, false, true},
               {"co64 and 64-bit mdat size", true, true, true, false, true},
               {"stz2", false, false, false, true, false}};
  for (const Case& c : cases) {
    MovieSpec spec;
    spec.moovFirst = c.moovFirst;
    spec.chunkOffsets64 = c.offsets64;
    spec.largeMdatSize = c.largeMdat;
    spec.quickTime = c.quickTime;
    TrackSpec video = RawVideoTrack(k2vuy, 8, 4, 5, 600, 24);
    video.compactSizes = c.compact;
    // Five frames at two a chunk leave a last chunk with a single frame, so a chunk count that
    // does not divide evenly is covered.
    video.samplesPerChunk = 2;
    // The sound track comes first, which makes the video track 2. Its chunks hold 30 frames, the
    // run expected from the fetch at time 0.
    spec.tracks = {PcmSoundTrack(kSowt, 1, 8000, KnownPcm(1, 100), 30), video};
    Movie movie = OpenWritten("layout.mov", spec);
    ASSERT_NE(movie, nullptr) << c.name;
    Media media = TrackMedia(movie, 2);
    for (int i = 0; i < 5; ++i) {
      Bytes data(64);
      ByteCount size = 0;
      ASSERT_EQ(GetMediaSample2(media, data.data(), 64, &size, 24 * i, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 1, nullptr, nullptr),
                noErr)
          << c.name;
      EXPECT_EQ(data, Known422Picture(k2vuy, i, 8, 4)) << c.name << " frame " << i;
    }
    const std::vector<int16_t> pcm = KnownPcm(1, 100);
    Fetched f = Fetch(TrackMedia(movie, 1), 0, 0, 0);
    EXPECT_EQ(f.data, EncodePcm(kSowt, std::vector<int16_t>(pcm.begin(), pcm.begin() + 30)))
        << c.name;
    DisposeMovie(movie);
  }
}

// Each pin fetches on its own thread, on the same movie.
TEST_F(SampleFetch, TracksOfOneMovieFetchConcurrently) {
  MovieSpec spec;
  // Both tracks have the same timing and picture size but a different byte order, so a picture
  // taken from the other track shows as a mismatch.
  spec.tracks = {RawVideoTrack(kYuvs, 8, 4, 50, 600, 10), RawVideoTrack(k2vuy, 8, 4, 50, 600, 10)};
  Movie movie = OpenWritten("threads.mov", spec);
  ASSERT_NE(movie, nullptr);
  // Each thread has its own media, handle and counter. The counters are read only after both
  // joins.
  auto play = [movie](int track, uint32_t codec, int* mismatches) {
    Media media = TrackMedia(movie, track);
    // An 8 by 4 picture at 2 bytes a pixel is 64 bytes, so the handle already fits each fetch and
    // can stay locked through the loop.
    Handle h = NewHandle(64);
    HLock(h);
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < 50; ++i) {
        int32_t size = 0;
        if (GetMediaSample(media, h, 64, &size, 10 * i, nullptr, nullptr, nullptr, nullptr, 1,
                           nullptr, nullptr) != noErr ||
            Bytes(*h, *h + size) != Known422Picture(codec, i, 8, 4)) {
          ++*mismatches;
        }
      }
    }
    HUnlock(h);
    DisposeHandle(h);
  };
  int mismatches[2] = {0, 0};
  std::thread first(play, 1, kYuvs, &mismatches[0]);
  std::thread second(play, 2, k2vuy, &mismatches[1]);
  first.join();
  second.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
  DisposeMovie(movie);
}

// A chunk of many samples of different sizes: each sample is found in its place without
// walking the chunk from its start.
TEST_F(SampleFetch, LongChunksOfVariableSizes) {
  constexpr int kSamples = 100000;
  TrackSpec track;
  track.handlerType = kVide;
  track.descriptions = {ImageEntry(FourCC("avc1"), 2, 2)};
  track.samplesPerChunk = kSamples;
  track.samples.resize(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    // Sizes cycle from 1 to 7 bytes and the fill is the low byte of the index: sample 300 has 7
    // bytes of 44.
    track.samples[i].data.assign(size_t(1 + i % 7), uint8_t(i));
    track.samples[i].sync = i % 50 == 0;
  }
  MovieSpec spec;
  spec.tracks = {track};
  Movie movie = OpenWritten("long-chunk.mov", spec);
  ASSERT_NE(movie, nullptr);
  Media media = TrackMedia(movie, 1);
  int wrong = 0;
  // Time i stands for sample i, which holds while the default duration, left unset above, is one
  // unit.
  for (int i = 0; i < kSamples; ++i) {
    uint8_t data[8] = {};
    ByteCount size = 0;
    // The order of the tests matters: data[size - 1] is read only once the size is known to be
    // between 1 and 7, inside the 8-byte buffer.
    if (GetMediaSample2(media, data, sizeof data, &size, i, nullptr, nullptr, nullptr, nullptr,
                        nullptr, 1, nullptr, nullptr) != noErr ||
        size != ByteCount(1 + i % 7) || data[0] != uint8_t(i) || data[size - 1] != uint8_t(i)) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  DisposeMovie(movie);
}

}  // namespace
