// The codec calls through QuickTime's public entry points, in the order the track readers
// make them, on movies that the stand-in's own parser opens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "process_registry.h"

namespace {

using qtcodec_test::FixturePath;
using qtcodec_test::MakeFixture;
using qtcodec_test::ReadFile;

// Gives each test a started runtime and a way to open a movie. The tests then go through
// descriptions, worlds, sequences and converters by the public calls alone, and hold pictures
// against ffmpeg's output or results against the expected error codes.
class CodecCalls : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, so the registry is in place by the time the runtime starts.
  static void SetUpTestSuite() {
    // A registry of this process's own, so that the refusal setting stays here.
    tarvilo::test::UseProcessRegistry(QTCODEC_FIXTURE_DIR);
  }
  void SetUp() override {
    // The runtime must be loaded first: EnterMovies answers qtmlUninitialized without it.
    ASSERT_EQ(InitializeQTML(0), noErr);
    ASSERT_EQ(EnterMovies(), noErr);
  }
  // Undoes SetUp in reverse order. A test that ends the runtime itself must start it again, so
  // that this end still has a start to match.
  void TearDown() override {
    ExitMovies();
    TerminateQTML();
  }

  static Movie Open(const std::string& path) {
    int16_t refNum = 0;
    Movie movie = nullptr;
    EXPECT_EQ(OpenMovieFileFromPath(path.c_str(), &refNum, fsRdPerm), noErr) << path;
    EXPECT_EQ(NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr), noErr);
    // The file can be closed as soon as the movie exists; the tests go on fetching samples from
    // the movie afterwards.
    CloseMovieFile(refNum);
    return movie;
  }
};

// B-frames make decode order differ from display order. After each decode the world must show the
// picture of the sample just passed in, not the next one due for display, both in a straight run
// and after a jump back.
TEST_F(CodecCalls, DecodeOrderPlayAndSeekShowEachFetchedSamplesPicture) {
  // Two seconds at 25 frames a second give 50 pictures, with up to three B-frames in a row and a
  // key frame at least every 10.
  const std::string file =
      MakeFixture("calls_h264.mov",
                  "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset fast "
                  "-bf 3 -g 10 -pix_fmt yuv420p",
                  "mov");
  // ffmpeg writes its pictures in display order. Passthrough keeps it from dropping or repeating
  // frames, so picture n of this file is the n-th by display time.
  const std::vector<uint8_t> oracle =
      ReadFile(MakeFixture("calls_h264.yuyv",
                           "-i " + file +
                               " -fps_mode passthrough -filter_threads 1 -sws_flags fast_bilinear "
                               "-pix_fmt yuyv422",
                           "rawvideo"));
  Movie movie = Open(file);
  ASSERT_NE(movie, nullptr);
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  const int32_t count = GetMediaSampleCount(media);
  Handle description = NewHandle(sizeof(ImageDescription));
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  // This points into the handle's memory and is good only while the handle is neither resized nor
  // disposed, so the sizes are copied out.
  const auto* image = reinterpret_cast<ImageDescription*>(*description);
  const int width = image->width;
  const int height = image->height;
  const size_t pictureBytes = size_t(width) * height * 2;
  // There must be exactly one reference picture per sample, because the ranks computed below index
  // straight into this data.
  ASSERT_EQ(oracle.size(), pictureBytes * size_t(count));

  std::vector<uint8_t> pixels(pictureBytes);
  // A Rect is top, left, bottom, right, so the height comes before the width.
  const Rect bounds{0, 0, int16_t(height), int16_t(width)};
  GWorldPtr world = nullptr;
  // The world draws straight into `pixels`, with rows of width * 2 bytes. The vector must keep its
  // storage while the world is in use, and reading it after a decode gives the current picture.
  ASSERT_EQ(QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0,
                               pixels.data(), width * 2),
            noErr);
  ImageSequence sequence = 0;
  ASSERT_EQ(DecompressSequenceBeginS(
                &sequence, reinterpret_cast<ImageDescriptionHandle>(description), nullptr, 0, world,
                nullptr, nullptr, nullptr, srcCopy, nullptr, 0, codecNormalQuality, nullptr),
            noErr);

  // Display position of every decode time: the rank of its display time.
  struct Fetched {
    TimeValue64 decodeTime, duration, displayOffset;
    MediaSampleFlags flags;
  };
  std::vector<uint8_t> data(pictureBytes);
  // Leaves the sample's bytes in the shared `data` buffer, replacing those of the fetch before,
  // and returns their length.
  auto fetch = [&](TimeValue64 t, Fetched* f) {
    ByteCount size = 0;
    const OSErr e =
        GetMediaSample2(media, data.data(), ByteCount(data.size()), &size, t, &f->decodeTime,
                        &f->duration, &f->displayOffset, nullptr, nullptr, 1, nullptr, &f->flags);
    EXPECT_EQ(e, noErr) << t;
    return size;
  };
  std::vector<Fetched> samples;
  // Walks the track by decode time: a sample's start plus its duration is the start of the next.
  // The loop ends by the sample count, so it never asks for a time past the end.
  for (TimeValue64 t = 0; int32_t(samples.size()) < count;) {
    Fetched f{};
    fetch(t, &f);
    samples.push_back(f);
    t = f.decodeTime + f.duration;
  }
  std::vector<TimeValue64> displayTimes;
  for (const Fetched& f : samples) {
    displayTimes.push_back(f.decodeTime + f.displayOffset);
  }
  std::vector<TimeValue64> sorted = displayTimes;
  std::sort(sorted.begin(), sorted.end());
  // Turns a decode index into a display rank. With display times 0, 4, 2, 1, 3, sample 1 has time
  // 4, which is fifth in sorted order, so its picture is the fifth in the reference.
  auto expectPicture = [&](int index) {
    const size_t rank =
        size_t(std::lower_bound(sorted.begin(), sorted.end(), displayTimes[size_t(index)]) -
               sorted.begin());
    return std::vector<uint8_t>(oracle.begin() + long(rank * pictureBytes),
                                oracle.begin() + long((rank + 1) * pictureBytes));
  };
  // Fetches the sample again by its exact decode time and hands it to the sequence, so the picture
  // is in `pixels` when this returns noErr.
  auto decodeAt = [&](int index) {
    Fetched f{};
    const ByteCount size = fetch(samples[size_t(index)].decodeTime, &f);
    return DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(data.data()), int32_t(size),
                                       0, nullptr, nullptr, nullptr);
  };

  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(decodeAt(i), noErr) << i;
    // Comparing inside ASSERT_TRUE makes a failure name the sample instead of printing two whole
    // pictures.
    ASSERT_TRUE(pixels == expectPicture(i)) << "sample " << i;
  }
  // A seek: the reader steps back from a non-sync sample to the sync sample before it, then
  // decodes forward; every picture on the way is that sample's.
  const int target = 27;
  // The target must not be a sync sample, or there would be nothing to step back over.
  ASSERT_NE(samples[target].flags & mediaSampleNotSync, 0u);
  int sync = target;
  // Stops at the target's nearest earlier sync sample. It relies on there being one, which the
  // first sample of the stream provides.
  while (samples[size_t(sync)].flags & mediaSampleNotSync) {
    --sync;
  }
  // The same sequence has just decoded the last sample and is given no reset call, so the sync
  // sample alone must bring it to a clean state.
  for (int i = sync; i < count; ++i) {
    ASSERT_EQ(decodeAt(i), noErr) << i;
    ASSERT_TRUE(pixels == expectPicture(i)) << "sample " << i << " after a seek";
  }

  EXPECT_EQ(CDSequenceEnd(sequence), noErr);
  EXPECT_EQ(CDSequenceEnd(sequence), paramErr) << "a sequence ends once";
  // The ended sequence is refused with paramErr, the answer for an unknown object, not with a
  // codec error about the 10 bytes.
  EXPECT_EQ(DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(data.data()), 10, 0,
                                        nullptr, nullptr, nullptr),
            paramErr);
  DisposeGWorld(world);
  DisposeHandle(description);
  DisposeMovie(movie);
}

// Each refusal varies one argument or field from a set that works, so the error code expected
// belongs to that one mistake.
TEST_F(CodecCalls, BadDescriptionsAndWorldsAreRefused) {
  std::vector<uint8_t> pixels(64 * 64 * 2);
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, 64, 64};
  // Top and bottom are both 0, so the height is zero while the width is still 64.
  const Rect empty{0, 0, 0, 64};
  EXPECT_EQ(
      QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &empty, nullptr, nullptr, 0, pixels.data(), 128),
      paramErr);
  // A row of 64 pixels at 2 bytes needs 128 bytes, and 100 is too few.
  EXPECT_EQ(QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0,
                               pixels.data(), 100),
            paramErr)
      << "rows shorter than the width";
  EXPECT_EQ(QTNewGWorldFromPtr(&world, FOUR_CHAR_CODE("zzzz"), &bounds, nullptr, nullptr, 0,
                               pixels.data(), 128),
            paramErr);
  // This is the one valid world. The cases below share it, and `pixels` is its memory.
  ASSERT_EQ(QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0,
                               pixels.data(), 128),
            noErr);

  // handleBytes is the size of the handle passed in: 86 holds the fixed part of a description and
  // 40 does not.
  struct Case {
    const char* name;
    OSType cType;
    int16_t width, height;
    Size handleBytes;
    OSErr expected;
  };
  const Case cases[] = {
      {"short handle", FOUR_CHAR_CODE("avc1"), 64, 64, 40, badImageDescription},
      {"no width", FOUR_CHAR_CODE("jpeg"), 0, 64, 86, badImageDescription},
      {"negative height", FOUR_CHAR_CODE("jpeg"), 64, -4, 86, badImageDescription},
      {"unknown codec", FOUR_CHAR_CODE("zzzz"), 64, 64, 86, noCodecErr},
      {"raw 4:2:2", FOUR_CHAR_CODE("2vuy"), 64, 64, 86, noErr},
  };
  for (const Case& c : cases) {
    Handle h = NewHandleClear(c.handleBytes);
    // The fields are written only when the handle can hold them. The short handle therefore stays
    // all zeros, and the codec and sizes in its row are never stored.
    if (c.handleBytes >= Size(sizeof(ImageDescription))) {
      auto* d = reinterpret_cast<ImageDescription*>(*h);
      // The raw 4:2:2 row must still open with this claim, so the stored size alone is no ground
      // for a refusal.
      d->idSize = 0x7FFFFFFF;  // claims far more than the handle holds
      d->cType = c.cType;
      d->width = c.width;
      d->height = c.height;
    }
    // Starts at a value other than 0, so the check after a refusal shows that the call itself
    // cleared it.
    ImageSequence sequence = -1;
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(h),
                                       nullptr, 0, world, nullptr, nullptr, nullptr, srcCopy,
                                       nullptr, 0, codecNormalQuality, nullptr),
              c.expected)
        << c.name;
    if (c.expected == noErr) {
      // A sample too small for the picture leaves the world alone.
      std::fill(pixels.begin(), pixels.end(), 0x33);
      // The picture needs 64 * 64 * 2 = 8192 bytes and gets 100. The 0x33 filling shows whether
      // any part of it was drawn.
      std::vector<char> small(100, 0);
      EXPECT_EQ(
          DecompressSequenceFrameWhen(sequence, small.data(), 100, 0, nullptr, nullptr, nullptr),
          codecErr);
      EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0x33; }));
      EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    } else {
      EXPECT_EQ(sequence, 0) << c.name;
    }
    DisposeHandle(h);
  }
  // A world that is not one the stand-in made.
  Handle h = NewHandleClear(sizeof(ImageDescription));
  // The description is one that could be opened, a 64 by 64 'jpeg', which leaves the world as the
  // thing to refuse.
  reinterpret_cast<ImageDescription*>(*h)->cType = FOUR_CHAR_CODE("jpeg");
  reinterpret_cast<ImageDescription*>(*h)->width = 64;
  reinterpret_cast<ImageDescription*>(*h)->height = 64;
  ImageSequence sequence = 0;
  EXPECT_EQ(
      DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(h), nullptr, 0,
                               reinterpret_cast<GWorldPtr>(pixels.data()), nullptr, nullptr,
                               nullptr, srcCopy, nullptr, 0, codecNormalQuality, nullptr),
      paramErr);
  DisposeHandle(h);
  DisposeGWorld(world);
  DisposeGWorld(world);  // a second dispose is ignored
}

// Writes the list of formats the converter must refuse, or removes the setting when given null. It
// must return void because ASSERT macros return from the function they are in, so a failure here
// does not by itself stop the calling test.
void SetRefusedFormats(const char* formats) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\QuickTime\\StandIn", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (formats == nullptr) {
    // The result is ignored, so clearing a setting that was never made is no failure.
    RegDeleteValueA(key, "RefuseFormats");
  } else {
    // A REG_SZ value is stored with its terminating zero, hence the + 1: "ima4, twos raw" takes 15
    // bytes.
    ASSERT_EQ(RegSetValueExA(key, "RefuseFormats", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(formats), DWORD(strlen(formats) + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

TEST_F(CodecCalls, RefuseFormatsSettingMakesOpenFail) {
  // The rate is unsigned 16.16 fixed point: 44100 << 16 is 2890137600, which fits 32 bits only
  // without a sign, so the u suffix matters.
  SoundComponentData in{0, k16BitBigEndianFormat, 2, 16, 44100u << 16, 0, nullptr, 0};
  SoundComponentData out{0, kSoundNotCompressed, 2, 16, 44100u << 16, 0, nullptr, 0};
  SoundConverter converter = nullptr;
  // The runtime is already started, so the setting must take effect at the next open. The list
  // mixes a comma and a plain space as separators, and both have to work.
  SetRefusedFormats("ima4, twos raw");
  EXPECT_EQ(SoundConverterOpen(&in, &out, &converter), badFormat);
  // A refused open must leave no converter behind, so the caller has nothing to close.
  EXPECT_EQ(converter, nullptr);
  // Four-character codes are padded with a space, while the setting names this one with three
  // letters. The sample size changes with it to stay a valid 8-bit description.
  in.format = k8BitOffsetBinaryFormat;
  in.sampleSize = 8;
  EXPECT_EQ(SoundConverterOpen(&in, &out, &converter), badFormat) << "'raw' is 'raw '";
  in.format = k16BitLittleEndianFormat;
  in.sampleSize = 16;
  ASSERT_EQ(SoundConverterOpen(&in, &out, &converter), noErr) << "'sowt' is not listed";
  EXPECT_EQ(SoundConverterClose(converter), noErr);
  EXPECT_EQ(SoundConverterClose(converter), paramErr) << "a converter closes once";

  SetRefusedFormats(nullptr);
  // The big-endian format refused at the start opens once the setting is gone, with no restart of
  // the runtime in between.
  in.format = k16BitBigEndianFormat;
  ASSERT_EQ(SoundConverterOpen(&in, &out, &converter), noErr);
  EXPECT_EQ(SoundConverterClose(converter), noErr);
  EXPECT_EQ(SoundConverterBeginConversion(reinterpret_cast<SoundConverter>(&in)), paramErr)
      << "a converter the stand-in did not make";
}

}  // namespace

// A filter whose pins outlive the runtime: the last end takes back every world, sequence and
// converter (and the decoders they hold), so a later start knows none of them.
TEST_F(CodecCalls, LastEndReleasesEveryCodecObject) {
  std::vector<uint8_t> pixels(64 * 64 * 2);
  const Rect bounds{0, 0, 64, 64};
  GWorldPtr world = nullptr;
  ASSERT_EQ(QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0,
                               pixels.data(), 128),
            noErr);
  Handle h = NewHandleClear(sizeof(ImageDescription));
  auto* d = reinterpret_cast<ImageDescription*>(*h);
  // The size covers the fixed part alone, with no decoder configuration after it. Beginning a
  // sequence on this must still succeed, as no sample is decoded here.
  d->idSize = sizeof(ImageDescription);
  d->cType = FOUR_CHAR_CODE("avc1");
  d->width = 64;
  d->height = 64;
  const ImageDescription kept = *d;  // the handle goes with the runtime
  ImageSequence sequence = 0;
  ASSERT_EQ(DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(h),
                                     nullptr, 0, world, nullptr, nullptr, nullptr, srcCopy, nullptr,
                                     0, codecNormalQuality, nullptr),
            noErr);
  SoundComponentData in{};
  in.flags = 0;
  in.format = k16BitLittleEndianFormat;
  in.numChannels = 2;
  in.sampleSize = 16;
  in.sampleRate = 44100u << 16;
  SoundComponentData out = in;
  SoundConverter converter = nullptr;
  ASSERT_EQ(SoundConverterOpen(&in, &out, &converter), noErr);
  // Puts the converter in the middle of a conversion, so the end of the runtime meets it in use.
  ASSERT_EQ(SoundConverterBeginConversion(converter), noErr);

  // Nothing has been closed or disposed by now, and SetUp made the one start, so this end is the
  // last and must release it all.
  ExitMovies();
  TerminateQTML();
  // Calls after the end reach nothing.
  EXPECT_EQ(CDSequenceEnd(sequence), qtmlUninitialized);
  // Besides allowing the checks below, this start is the one that TearDown ends.
  ASSERT_EQ(InitializeQTML(0), noErr);
  ASSERT_EQ(EnterMovies(), noErr);
  // The answer changes from qtmlUninitialized to paramErr: the runtime is there again, but the old
  // number names no sequence in it.
  EXPECT_EQ(CDSequenceEnd(sequence), paramErr);
  EXPECT_EQ(SoundConverterClose(converter), paramErr);
  ImageSequence other = 0;
  Handle again = NewHandleClear(sizeof(ImageDescription));
  // The description comes from the copy kept on the stack, since the first handle's memory is
  // gone. It opened before, so the old world is what remains to refuse.
  std::memcpy(*again, &kept, sizeof(ImageDescription));
  EXPECT_EQ(DecompressSequenceBeginS(&other, reinterpret_cast<ImageDescriptionHandle>(again),
                                     nullptr, 0, world, nullptr, nullptr, nullptr, srcCopy, nullptr,
                                     0, codecNormalQuality, nullptr),
            paramErr)
      << "the old world is gone";
  // Disposes the new handle alone. The first one was freed by the end of the runtime and must not
  // be released again.
  DisposeHandle(again);
}

// Decodes every sample of a movie's first track in order into a 'yuvs' world; the pictures
// end to end.
std::vector<uint8_t> DecodeAll(Movie movie, int* width, int* height) {
  Media media = GetTrackMedia(GetMovieIndTrack(movie, 1));
  Handle description = NewHandle(0);
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  const auto* image = reinterpret_cast<ImageDescription*>(*description);
  *width = image->width;
  *height = image->height;
  const size_t pictureBytes = size_t(*width) * size_t(*height) * 2;
  std::vector<uint8_t> pixels(pictureBytes), all;
  const Rect bounds{0, 0, int16_t(*height), int16_t(*width)};
  GWorldPtr world = nullptr;
  ImageSequence sequence = 0;
  // The sequence is begun only if the world was made. On failure the result is empty, which a
  // caller notices by comparing sizes.
  if (QTNewGWorldFromPtr(&world, kYUVSPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(),
                         *width * 2) != noErr ||
      DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(description),
                               nullptr, 0, world, nullptr, nullptr, nullptr, srcCopy, nullptr, 0,
                               codecNormalQuality, nullptr) != noErr) {
    ADD_FAILURE() << "no sequence";
    return all;
  }
  // A sample has to fit in 1 MiB; a larger one makes the fetch fail and is reported as a test
  // failure.
  std::vector<uint8_t> data(1 << 20);
  TimeValue64 t = 0;
  // The pictures are collected in decode order, so comparing them with ffmpeg's display order
  // holds only for streams without B-frames, as the callers' fixtures are.
  for (int32_t i = 0; i < GetMediaSampleCount(media); ++i) {
    ByteCount size = 0;
    TimeValue64 decodeTime = 0, duration = 0;
    EXPECT_EQ(GetMediaSample2(media, data.data(), ByteCount(data.size()), &size, t, &decodeTime,
                              &duration, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(data.data()),
                                          int32_t(size), 0, nullptr, nullptr, nullptr),
              noErr);
    // The world reuses the same memory for each picture, so it is copied before the next decode
    // overwrites it.
    all.insert(all.end(), pixels.begin(), pixels.end());
    t = decodeTime + duration;
  }
  CDSequenceEnd(sequence);
  DisposeGWorld(world);
  DisposeHandle(description);
  return all;
}

// 8-bit palettised pictures: the description's own palette, QuickTime's default one, and
// grey (depth 40), as ffmpeg decodes them.
TEST_F(CodecCalls, PalettisedPicturesMatchFfmpeg) {
  const std::string stored =
      MakeFixture("pal8_raw.mov",
                  "-f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v rawvideo -pix_fmt pal8", "mov");
  // The same pictures with the colour table id of the default palette (the stored table is
  // then no longer read).
  const std::string byDefault = FixturePath("pal8_default.mov");
  {
    std::vector<uint8_t> bytes = ReadFile(stored);
    const std::string text(bytes.begin(), bytes.end());
    // The search for the format code begins at 'stsd', so the same four letters earlier in the
    // file are not taken for the entry.
    const size_t entry = text.find("raw ", text.find("stsd"));
    ASSERT_NE(entry, std::string::npos);
    // The match is on the type field, 4 bytes into the entry, so entry - 4 is its start. The
    // colour table id is the last two bytes of the 86-byte fixed part, and 0xFFFF there is -1, the
    // default palette.
    bytes[entry - 4 + 84] = 0xFF;
    bytes[entry - 4 + 85] = 0xFF;
    FILE* out = fopen(byDefault.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  const std::string grey = MakeFixture(
      "grey_rle.mov", "-f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v qtrle -pix_fmt gray", "mov");
  // The colours (grey ones too) are converted to 4:2:2 with filtered chroma, so they are held
  // against libswscale's accurate conversion with the same filter.
  for (const std::string& file : {stored, byDefault, grey}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> oracle = qtcodec_test::FfmpegOutput(
        "-i " + file +
        " -vf scale=flags=bilinear+accurate_rnd+full_chroma_inp:out_h_chr_pos=0,format=yuyv422"
        " -f rawvideo -");
    Movie movie = Open(file);
    ASSERT_NE(movie, nullptr);
    int width = 0, height = 0;
    const std::vector<uint8_t> pictures = DecodeAll(movie, &width, &height);
    EXPECT_EQ(width, 64);
    // The loop below indexes both vectors with one counter, so equal sizes are required first.
    ASSERT_EQ(pictures.size(), oracle.size());
    double squaredError = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const double d = double(pictures[i]) - double(oracle[i]);
      squaredError += d * d;
    }
    // At least 45 dB over all the pictures (a wrong palette gives about 10).
    EXPECT_LE(squaredError / double(pictures.size()), 255.0 * 255.0 / std::pow(10.0, 4.5));
    DisposeMovie(movie);
  }
}

// An image description that stores no picture size takes the one the codec's own data gives
// (the size ffmpeg made the stream at), and its pictures are those of the intact movie. Raw
// pictures, whose data says nothing of their size, keep the stored 0.
TEST_F(CodecCalls, PictureSizeMissingFromTheDescriptionComesFromTheBitstream) {
  // The width and height are those expected after the stored ones have been zeroed: the real size
  // where the stream carries it, 0 for raw pictures.
  struct Case {
    const char* name;
    const char* codec;
    const char* format;
    int16_t width, height;
  };
  const Case cases[] = {
      {"size0_h264.mp4", "-c:v libx264 -bf 0", "mp4", 160, 120},
      {"size0_mpeg4.mov", "-c:v mpeg4", "mov", 160, 120},
      {"size0_mjpeg.mov", "-c:v mjpeg", "mov", 160, 120},
      {"size0_yuvs.mov", "-c:v rawvideo -pix_fmt yuyv422 -tag:v yuvs", "mov", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string intact = MakeFixture(
        std::string("intact_") + c.name,
        std::string("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 5 ") + c.codec, c.format);
    std::vector<uint8_t> bytes = ReadFile(intact);
    const std::string stsd = "stsd";
    // The movie box follows the media data: its one 'stsd' is the last.
    const size_t at = std::string(bytes.begin(), bytes.end()).rfind(stsd);
    ASSERT_NE(at, std::string::npos);
    // Steps back from the type to the start of the box, then over its 16 bytes of header, version
    // and entry count to the first entry.
    const size_t entry = at - 4 + 16;
    // The width and height are two 16-bit fields at offsets 32 and 34 of the entry, so four bytes
    // are cleared.
    std::fill(bytes.begin() + long(entry + 32), bytes.begin() + long(entry + 36), 0);
    const std::string path = FixturePath(c.name);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);

    Movie movie = Open(path);
    ASSERT_NE(movie, nullptr);
    Handle description = NewHandle(0);
    GetMediaSampleDescription(GetTrackMedia(GetMovieIndTrack(movie, 1)), 1,
                              reinterpret_cast<SampleDescriptionHandle>(description));
    ASSERT_GE(GetHandleSize(description), Size(sizeof(ImageDescription)));
    EXPECT_EQ(reinterpret_cast<ImageDescription*>(*description)->width, c.width);
    EXPECT_EQ(reinterpret_cast<ImageDescription*>(*description)->height, c.height);
    DisposeHandle(description);
    // The raw row is not decoded: with a size of 0 the world's bounds would be empty, and such a
    // world is refused.
    if (c.width > 0) {
      Movie whole = Open(intact);
      ASSERT_NE(whole, nullptr);
      int width = 0, height = 0;
      const std::vector<uint8_t> expected = DecodeAll(whole, &width, &height);
      const std::vector<uint8_t> pictures = DecodeAll(movie, &width, &height);
      // Five pictures of 160 by 120 at 2 bytes a pixel, 192000 bytes. Checking this as well keeps
      // two equally short results from passing as equal.
      EXPECT_EQ(pictures.size(), size_t(160 * 120 * 2 * 5));
      EXPECT_TRUE(pictures == expected);
      DisposeMovie(whole);
    }
    DisposeMovie(movie);
  }
}

// Raw DVCPRO HD streams open as DV movies whose pictures are ffmpeg's.
TEST_F(CodecCalls, DvcproHdStreamsDecodeAsFfmpeg) {
  for (const char* size : {"1440x1080 -r 25", "960x720 -r 60000/1001"}) {
    SCOPED_TRACE(size);
    // The first character tells the two sizes apart: "1440x1080" starts with 1 and gives
    // hd_1080.dv, the other gives hd_720.dv.
    const std::string name = std::string("hd_") + (size[0] == '1' ? "1080" : "720") + ".dv";
    // The size string also carries the -r option, which ends the filter argument and sets the
    // output rate that goes with that picture size.
    const std::string file = MakeFixture(name,
                                         std::string("-f lavfi -i testsrc2=size=") + size +
                                             " -frames:v 3 -pix_fmt yuv422p -c:v dvvideo",
                                         "dv");
    const std::vector<uint8_t> oracle = qtcodec_test::FfmpegOutput(
        "-i " + file + " -sws_flags fast_bilinear -pix_fmt yuyv422 -f rawvideo -");
    Movie movie = Open(file);
    ASSERT_NE(movie, nullptr);
    int width = 0, height = 0;
    const std::vector<uint8_t> pictures = DecodeAll(movie, &width, &height);
    EXPECT_EQ(pictures.size(), oracle.size());
    // The match must be exact here, unlike for the palettised pictures, since ffmpeg's 4:2:2
    // output is made with the fast_bilinear path.
    EXPECT_TRUE(pictures == oracle);
    DisposeMovie(movie);
  }
}
