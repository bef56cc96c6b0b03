// Opening movies: tracks, handler types, the movie box, descriptions in memory, DV streams.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "qt_test_env.h"

namespace {

using namespace moviewriter;
using qttest::OpenMovie;
using qttest::OpenWritten;
using qttest::ScratchPath;
using qttest::TrackMedia;

class MovieToolbox : public qttest::QuickTimeTest {};

// Four 256-byte pictures starting at times 0, 20, 40 and 60 on a 600 scale. Later tests pick a
// picture by these times.
TrackSpec SmallVideo() {
  return RawVideoTrack(kYuvs, 16, 8, 4, 600, 20);
}

// A single 12-byte sample behind a description with a plain 8-byte body, which is enough for a
// track whose handler type is all that gets checked.
TrackSpec OtherTrack(uint32_t handler, uint32_t format) {
  TrackSpec track;
  track.handlerType = handler;
  track.descriptions.push_back(PlainEntry(format, Bytes(8, 0)));
  SampleSpec s;
  s.data = Bytes(12, 7);
  s.duration = 600;
  track.samples.push_back(s);
  return track;
}

// Reads a field in native byte order. The copy avoids an unaligned access, and the handle must
// hold at least offset plus the size of T, which is not checked here.
template <typename T>
T Field(Handle h, size_t offset) {
  T value;
  std::memcpy(&value, *h + offset, sizeof value);
  return value;
}

TEST_F(MovieToolbox, TracksInFileOrderWithHandlerTypesAsStored) {
  MovieSpec spec;
  spec.tracks = {SmallVideo(),
                 PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 800), 400),
                 OtherTrack(kText, FourCC("text")),
                 OtherTrack(kTmcd, FourCC("tmcd")),
                 OtherTrack(FourCC("sbtl"), FourCC("tx3g")),
                 SmallVideo()};
  Movie movie = OpenWritten("order.mov", spec);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(GetMovieTrackCount(movie), 6);
  // The two video tracks stay separate, first and last, and the subtitle type comes back as stored
  // instead of being mapped to a known one.
  const uint32_t expected[] = {kVide, kSoun, kText, kTmcd, FourCC("sbtl"), kVide};
  for (int i = 1; i <= 6; ++i) {
    OSType type = 0;
    GetMediaHandlerDescription(TrackMedia(movie, i), &type, nullptr, nullptr);
    EXPECT_EQ(type, expected[i - 1]) << "track " << i;
  }
  // Indexes run from 1 to the track count, so 0 and 7 are the nearest values outside it on either
  // side.
  EXPECT_EQ(GetMovieIndTrack(movie, 0), nullptr);
  EXPECT_EQ(GetMovieIndTrack(movie, 7), nullptr);
  EXPECT_EQ(GetMoviesError(), badTrackIndex);
  DisposeMovie(movie);
}

// The expected boxes come from sending the track's corners through the track matrix and then the
// movie matrix. In the rotated case x becomes 240 - y and y becomes x, so 320 by 240 turns into
// 240 by 320. The moved track spans 50 to 370 and 20 to 260, which is still 320 by 240 once the
// box is put at 0,0.
TEST_F(MovieToolbox, MovieBoxComesFromTrackHeadersAndMatrices) {
  struct Case {
    const char* name;
    double width, height;
    // Matrices are in file order, three rows of three. Scale and translation entries are 16.16
    // fixed point, so 0x10000 is 1.0 and 50 << 16 moves by 50; the last entry is 2.30, where
    // 0x40000000 is 1.0.
    int32_t trackMatrix[9];
    int32_t movieMatrix[9];
    int16_t right, bottom;
  } cases[] = {
      {"identity",
       320,
       240,
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       320,
       240},
      {"odd size",
       321,
       241,
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       321,
       241},
      {"track moved: box still at 0,0",
       320,
       240,
       {0x10000, 0, 0, 0, 0x10000, 0, 50 << 16, 20 << 16, 0x40000000},
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       320,
       240},
      {"movie scaled 2x",
       320,
       240,
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       {0x20000, 0, 0, 0, 0x20000, 0, 0, 0, 0x40000000},
       640,
       480},
      {"rotated 90 degrees",
       320,
       240,
       {0, 0x10000, 0, -0x10000, 0, 0, 240 << 16, 0, 0x40000000},
       {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000},
       240,
       320},
  };
  for (const Case& c : cases) {
    MovieSpec spec;
    TrackSpec video = SmallVideo();
    video.width = c.width;
    video.height = c.height;
    std::memcpy(video.matrix, c.trackMatrix, sizeof video.matrix);
    std::memcpy(spec.matrix, c.movieMatrix, sizeof spec.matrix);
    // The sound track is there to show that it adds nothing to the box.
    spec.tracks = {video, PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 80), 80)};
    Movie movie = OpenWritten("box.mov", spec);
    ASSERT_NE(movie, nullptr) << c.name;
    // Starting at -1 makes a call that leaves the rectangle untouched fail the checks.
    Rect box{-1, -1, -1, -1};
    GetMovieBox(movie, &box);
    EXPECT_EQ(box.top, 0) << c.name;
    EXPECT_EQ(box.left, 0) << c.name;
    EXPECT_EQ(box.right, c.right) << c.name;
    EXPECT_EQ(box.bottom, c.bottom) << c.name;
    DisposeMovie(movie);
  }
}

TEST_F(MovieToolbox, ImageDescriptionIsNativeWithExtensionsInFileForm) {
  MovieSpec spec;
  TrackSpec video = SmallVideo();
  // An atom is an 8-byte header and its payload, so avcC takes 13 bytes and fiel 10.
  Bytes avcC = Atom(FourCC("avcC"), {1, 2, 3, 4, 5});
  Bytes fiel = Atom(FourCC("fiel"), {1, 0});
  Bytes extensions = avcC;
  extensions.insert(extensions.end(), fiel.begin(), fiel.end());
  video.descriptions[0] = ImageEntry(FourCC("avc1"), 1920, 1080, 24, extensions);
  spec.tracks = {video};
  Movie movie = OpenWritten("image.mov", spec);
  ASSERT_NE(movie, nullptr);
  // The handle has room for the fixed part alone; the call must resize it to 109 bytes to fit both
  // extensions.
  Handle h = NewHandle(86);
  GetMediaSampleDescription(TrackMedia(movie, 1), 1, reinterpret_cast<SampleDescriptionHandle>(h));
  ASSERT_EQ(GetMoviesError(), noErr);
  ASSERT_EQ(GetHandleSize(h), 86 + 13 + 10);
  EXPECT_EQ(Field<int32_t>(h, 0), 86 + 13 + 10);  // idSize counts the extensions
  EXPECT_EQ(Field<uint32_t>(h, 4), FOUR_CHAR_CODE("avc1"));
  EXPECT_EQ(Field<int16_t>(h, 32), 1920);
  EXPECT_EQ(Field<int16_t>(h, 34), 1080);
  EXPECT_EQ(Field<int16_t>(h, 82), 24);
  // The fields before offset 86 are converted to native order, but the extensions behind them keep
  // the bytes of the file, atom headers included.
  EXPECT_EQ(std::memcmp(*h + 86, avcC.data(), avcC.size()), 0);
  Handle payload = nullptr;
  ASSERT_EQ(GetImageDescriptionExtension(reinterpret_cast<ImageDescriptionHandle>(h), &payload,
                                         int32_t(FourCC("fiel")), 1),
            noErr);
  // The extension comes back without its 8-byte header, leaving the two payload bytes.
  ASSERT_EQ(GetHandleSize(payload), 2);
  EXPECT_EQ((*payload)[0], 1);
  DisposeHandle(payload);
  EXPECT_NE(GetImageDescriptionExtension(reinterpret_cast<ImageDescriptionHandle>(h), &payload,
                                         int32_t(FourCC("colr")), 1),
            noErr);
  // Description indexes start at 1 and this track has one, so 2 is the first index out of range.
  GetMediaSampleDescription(TrackMedia(movie, 1), 2, reinterpret_cast<SampleDescriptionHandle>(h));
  EXPECT_EQ(GetMoviesError(), invalidSampleDescIndex);
  DisposeHandle(h);
  DisposeMovie(movie);
}

// What the sound converter gets through GetSoundDescriptionExtension('wave'): QuickTime's
// own 'wave' atom, or one made from the codec atoms of an ISO entry.
TEST_F(MovieToolbox, SoundDescriptionsAndTheirWaveExtension) {
  Bytes esds = Atom(FourCC("esds"), {0, 0, 0, 0, 3, 25, 0, 1, 0});
  struct Case {
    const char* name;
    bool quickTime;
    SoundEntryFields fields;
    // The length of the description before its extensions: 36 bytes in version 0, 52 in version 1
    // and 72 in version 2.
    size_t fixedBytes;
    int16_t compressionId;
  };
  // The ISO entry carries esds directly, with no wave atom around it. The QuickTime entry below
  // wraps the same esds in a stored wave, so both must give the converter identical bytes.
  SoundEntryFields isoAac;
  isoAac.format = FourCC("mp4a");
  isoAac.extensions = esds;
  SoundEntryFields qtAac = isoAac;
  qtAac.version = 1;
  qtAac.compressionId = -2;
  qtAac.samplesPerPacket = 1024;
  Bytes frma = Atom(FourCC("frma"), {'m', 'p', '4', 'a'});
  Bytes wave = frma;
  wave.insert(wave.end(), esds.begin(), esds.end());
  // A terminator is an atom of type 0 without payload: 8 bytes, with the size first.
  Bytes terminator = Atom(0, {});
  wave.insert(wave.end(), terminator.begin(), terminator.end());
  qtAac.extensions = Atom(FourCC("wave"), wave);
  SoundEntryFields lpcm;
  lpcm.format = FourCC("lpcm");
  lpcm.version = 2;
  lpcm.channels = 6;
  lpcm.sampleBits = 24;
  lpcm.sampleRate = 96000;
  // Six channels of 24 bits take 6 * 3 = 18 bytes a frame.
  lpcm.bytesPerFrame = 18;
  lpcm.lpcmFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  SoundEntryFields amr;  // 3GPP AMR: 'samr' with its 'damr' atom
  amr.format = FourCC("samr");
  amr.channels = 1;
  amr.sampleRate = 8000;
  amr.extensions = Atom(FourCC("damr"), {'F', 'F', 'M', 'P', 0, 0x81, 0xFF, 0, 1});
  // Each case expects -2 as the compression ID in memory, including the ISO entries that are
  // stored as version 0.
  const Case cases[] = {{"ISO AAC: wave made from esds", false, isoAac, 36, -2},
                        {"3GPP AMR: wave made from damr", false, amr, 36, -2},
                        {"QuickTime AAC: stored wave", true, qtAac, 52, -2},
                        {"version 2 LPCM: wave with its layout", true, lpcm, 72, -2}};
  for (const Case& c : cases) {
    MovieSpec spec;
    spec.quickTime = c.quickTime;
    if (c.fields.format == FourCC("samr"))
      spec.majorBrand = FourCC("3gp4");
    TrackSpec sound;
    sound.handlerType = kSoun;
    // One time scale serves each case, whatever its sample rate, because the checks read
    // descriptions and no sample times.
    sound.timeScale = 44100;
    sound.descriptions = {SoundEntry(c.fields)};
    for (int i = 0; i < 3; ++i) {
      SampleSpec s;
      s.data = Bytes(100 + i, uint8_t(i));
      s.duration = 1024;
      sound.samples.push_back(s);
    }
    spec.tracks = {sound};
    Movie movie = OpenWritten("sound.mov", spec);
    ASSERT_NE(movie, nullptr) << c.name;
    Handle h = NewHandle(0);
    GetMediaSampleDescription(TrackMedia(movie, 1), 1,
                              reinterpret_cast<SampleDescriptionHandle>(h));
    // The size is checked first because the field reads below trust the handle to be long enough.
    ASSERT_GE(size_t(GetHandleSize(h)), c.fixedBytes) << c.name;
    EXPECT_EQ(Field<uint32_t>(h, 4), c.fields.format) << c.name;
    EXPECT_EQ(Field<int16_t>(h, 16), c.fields.version) << c.name;
    EXPECT_EQ(Field<int16_t>(h, 28), c.compressionId) << c.name;
    // Version 2 keeps its real values in later fields: the rate as a double at 40, the channels at
    // 48 and the bytes a packet at 64. The older versions have the channels at 24 and the rate as
    // 16.16 fixed point at 32. The rate is compared unsigned, since 44100 << 16 is 2890137600 and
    // does not fit a signed 32-bit value.
    if (c.fields.version == 2) {
      EXPECT_EQ(Field<double>(h, 40), 96000.0) << c.name;
      EXPECT_EQ(Field<uint32_t>(h, 48), 6u) << c.name;
      EXPECT_EQ(Field<uint32_t>(h, 64), 18u) << c.name;
    } else {
      EXPECT_EQ(Field<int16_t>(h, 24), int16_t(c.fields.channels)) << c.name;
      EXPECT_EQ(Field<uint32_t>(h, 32), c.fields.sampleRate << 16) << c.name;
    }
    // This handle also starts empty, and the sizes compared below are those it has after the call.
    Handle extension = NewHandle(0);
    OSErr error = GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(h),
                                               &extension, siDecompressionParams);
    if (c.fields.format != FourCC("lpcm")) {
      ASSERT_EQ(error, noErr) << c.name;
      // The whole atom in file form: size, 'wave', 'frma' and the format, the codec's atom,
      // a terminator.
      Bytes expected = Atom(FourCC("wave"), wave);
      if (c.fields.format == FourCC("samr")) {
        expected = Atom(FourCC("wave"), Atom(FourCC("frma"), {'s', 'a', 'm', 'r'}));
        expected.resize(8 + 12);
        expected.insert(expected.end(), amr.extensions.begin(), amr.extensions.end());
        expected.insert(expected.end(), terminator.begin(), terminator.end());
        // The header was made for frma alone and says 20 bytes. With the 17-byte damr atom and the
        // 8-byte terminator appended, the size has to be rewritten as 45.
        PatchBE32(expected, 0, uint32_t(expected.size()));
      }
      ASSERT_EQ(size_t(GetHandleSize(extension)), expected.size()) << c.name;
      EXPECT_EQ(std::memcmp(*extension, expected.data(), expected.size()), 0) << c.name;
    } else {
      // The layout for the converter: byte order, then flags, bits a channel, bytes and
      // frames a packet.
      ASSERT_EQ(error, noErr) << c.name;
      Bytes layout;
      // Each word is written with its high byte first, as atoms store it, giving a 16-byte payload
      // whatever the byte order of the host.
      for (uint32_t word : {c.fields.lpcmFlags, 24u, 18u, 1u}) {
        for (int shift = 24; shift >= 0; shift -= 8)
          layout.push_back(uint8_t(word >> shift));
      }
      // The 1 in enda means little-endian samples, in line with lpcmFlags, which does not set the
      // big-endian flag. The whole atom comes to 8 + 12 + 10 + 24 + 8 = 62 bytes.
      Bytes atoms = Atom(FourCC("frma"), {'l', 'p', 'c', 'm'});
      for (const Bytes& atom :
           {Atom(FourCC("enda"), {0, 1}), Atom(FourCC("lpcm"), layout), terminator})
        atoms.insert(atoms.end(), atom.begin(), atom.end());
      const Bytes expected = Atom(FourCC("wave"), atoms);
      ASSERT_EQ(size_t(GetHandleSize(extension)), expected.size()) << c.name;
      EXPECT_EQ(std::memcmp(*extension, expected.data(), expected.size()), 0) << c.name;
    }
    DisposeHandle(extension);
    DisposeHandle(h);
    DisposeMovie(movie);
  }
}

TEST_F(MovieToolbox, MovieOutlivesItsClosedAndDeletedFile) {
  MovieSpec spec;
  spec.tracks = {SmallVideo()};
  std::string path = ScratchPath("outlive.mov");
  ASSERT_TRUE(WriteFile(path, WriteMovie(spec)));
  Movie movie = OpenMovie(path);  // closes its movie file
  ASSERT_NE(movie, nullptr);
  // The path is gone before the first sample is read, so the read has to work through whatever the
  // movie itself holds and cannot open the file again by name.
  unlink(path.c_str());
  Bytes data(16 * 8 * 2);
  ByteCount size = 0;
  // Time 40 is the start of the third picture, which is number 2 counted from 0.
  ASSERT_EQ(GetMediaSample2(TrackMedia(movie, 1), data.data(), ByteCount(data.size()), &size, 40,
                            nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
            noErr);
  EXPECT_EQ(data, Known422Picture(kYuvs, 2, 16, 8));
  DisposeMovie(movie);
}

TEST_F(MovieToolbox, FilesThatAreNoMovieFail) {
  struct Case {
    const char* name;
    Bytes content;
  } cases[] = {
      {"empty", {}}, {"text", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}}, {"zeros", Bytes(4096, 0)}};
  for (const Case& c : cases) {
    std::string path = ScratchPath("nomovie.bin");
    ASSERT_TRUE(WriteFile(path, c.content));
    OSErr error = noErr;
    Movie movie = OpenMovie(path, &error);
    // Having no content, having no boxes and having only zero sizes and types must each end in an
    // error and a null movie.
    EXPECT_NE(error, noErr) << c.name;
    EXPECT_EQ(movie, nullptr) << c.name;
  }
  // A missing file already fails when it is opened, with fnfErr, before there is a reference
  // number to make a movie from.
  int16_t refNum = 0;
  EXPECT_EQ(OpenMovieFileFromPath(ScratchPath("missing.mov").c_str(), &refNum, fsRdPerm), fnfErr);
}

// FSSpec names are Str255 paths whose length byte counts the terminating zero too.
TEST_F(MovieToolbox, OpensThroughAnFSSpec) {
  MovieSpec spec;
  spec.tracks = {SmallVideo()};
  std::string path = ScratchPath("spec.mov");
  ASSERT_TRUE(WriteFile(path, WriteMovie(spec)));
  // A Str255 has 255 bytes after its length byte. The limit leaves room for the path and its
  // terminating zero.
  ASSERT_LT(path.size(), 254u);
  Str255 name = {};
  name[0] = uint8_t(path.size() + 1);
  std::memcpy(name + 1, path.c_str(), path.size() + 1);
  FSSpec fileSpec;
  EXPECT_EQ(FSMakeFSSpec(0, 0, name, &fileSpec), noErr);
  int16_t refNum = 0;
  ASSERT_EQ(OpenMovieFile(&fileSpec, &refNum, fsRdPerm), noErr);
  Movie movie = nullptr;
  ASSERT_EQ(NewMovieFromFile(&movie, refNum, nullptr, nullptr, newMovieActive, nullptr), noErr);
  EXPECT_EQ(CloseMovieFile(refNum), noErr);
  // The first close gives up the reference number, so closing it again must report an error. The
  // movie made from it remains usable.
  EXPECT_NE(CloseMovieFile(refNum), noErr);
  EXPECT_EQ(GetMediaSampleCount(TrackMedia(movie, 1)), 4);
  DisposeMovie(movie);
}

// A movie box compressed as QuickTime writes it: moov { cmov { dcom 'zlib', cmvd } }.
Bytes CompressMovieBox(const Bytes& file, uint32_t statedSize = 0) {
  const size_t at = *FindBox(file, "moov");  // the last box: offsets stay where they were
  Bytes moov(file.begin() + at, file.end());
  // compressBound gives the largest size the output can need. compress2 then replaces packedBytes
  // with the length it used, and the buffer is trimmed to that.
  uLongf packedBytes = compressBound(moov.size());
  Bytes packed(packedBytes);
  compress2(packed.data(), &packedBytes, moov.data(), moov.size(), 9);
  packed.resize(packedBytes);
  // The cmvd payload is the uncompressed size in 4 bytes and then the zlib stream. A statedSize of
  // 0 means the true size; another value is written as given, so a test can make the field lie.
  Bytes cmvd(4 + packed.size());
  PatchBE32(cmvd, 0, statedSize ? statedSize : uint32_t(moov.size()));
  std::copy(packed.begin(), packed.end(), cmvd.begin() + 4);
  Bytes cmov = Atom(FourCC("dcom"), {'z', 'l', 'i', 'b'});
  Bytes data = Atom(FourCC("cmvd"), cmvd);
  cmov.insert(cmov.end(), data.begin(), data.end());
  Bytes out(file.begin(), file.begin() + at);
  Bytes compressed = Atom(FourCC("moov"), Atom(FourCC("cmov"), cmov));
  out.insert(out.end(), compressed.begin(), compressed.end());
  return out;
}

TEST_F(MovieToolbox, CompressedMovieBox) {
  MovieSpec spec;
  // CompressMovieBox packs everything from the movie box to the end of the file, so that box has
  // to come last. The media data then stays in place and the chunk offsets inside the packed box
  // remain right.
  spec.moovFirst = false;
  spec.tracks = {SmallVideo(), PcmSoundTrack(kTwos, 1, 8000, KnownPcm(1, 800), 400)};
  Bytes plain = WriteMovie(spec);
  std::string path = ScratchPath("cmov.mov");
  ASSERT_TRUE(WriteFile(path, CompressMovieBox(plain)));
  Movie movie = OpenMovie(path);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(GetMovieTrackCount(movie), 2);
  EXPECT_EQ(GetMediaSampleCount(TrackMedia(movie, 1)), 4);
  Bytes data(256);
  // Time 60 is the start of the fourth picture, number 3 from 0, and 256 bytes is its exact size.
  // The right pixels show that the offsets survived the packing.
  ASSERT_EQ(GetMediaSample2(TrackMedia(movie, 1), data.data(), 256, nullptr, 60, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 1, nullptr, nullptr),
            noErr);
  EXPECT_EQ(data, Known422Picture(kYuvs, 3, 16, 8));
  DisposeMovie(movie);
  // A stated size that the compressed bytes cannot produce is refused before allocating.
  ASSERT_TRUE(WriteFile(path, CompressMovieBox(plain, 0xF0000000)));
  // The stated size is close to 4 GB for a movie box of ordinary length.
  OSErr error = noErr;
  EXPECT_EQ(OpenMovie(path, &error), nullptr);
  EXPECT_NE(error, noErr);
}

// Each frame has a fixed size, 144000 bytes for PAL and 120000 for NTSC, and begins with a
// four-byte start. The two values of the fourth byte differ in the top bit alone, which tells the
// systems apart. The rest is filler.
Bytes FakeDv(bool pal, int frames) {
  const size_t frameBytes = pal ? 144000 : 120000;
  Bytes out(frameBytes * frames + 1000, 0x11);  // a partial frame at the end is ignored
  for (int f = 0; f < frames; ++f) {
    uint8_t* p = out.data() + f * frameBytes;
    p[0] = 0x1F;
    p[1] = 0x07;
    p[2] = 0x00;
    p[3] = pal ? 0xBF : 0x3F;
  }
  return out;
}

TEST_F(MovieToolbox, RawDvStreamIsOneVideoTrackOfFixedFrames) {
  for (bool pal : {false, true}) {
    std::string path = ScratchPath(pal ? "pal.dv" : "ntsc.dv");
    ASSERT_TRUE(WriteFile(path, FakeDv(pal, 3)));
    Movie movie = OpenMovie(path);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(GetMovieTrackCount(movie), 1);
    Media media = TrackMedia(movie, 1);
    OSType type = 0;
    GetMediaHandlerDescription(media, &type, nullptr, nullptr);
    EXPECT_EQ(type, VideoMediaType);
    EXPECT_EQ(GetMediaSampleCount(media), 3);
    EXPECT_EQ(GetMediaTimeScale(media), pal ? 25 : 30000);  // 30000/1001 frames a second
    // An NTSC frame lasts 1001 units of 1/30000 second, so three frames last 3003; PAL counts one
    // unit a frame.
    EXPECT_EQ(GetMediaDuration(media), pal ? 3 : 3 * 1001);
    // The sizes add up to whole frames, so the 1000 bytes after the last frame are not counted as
    // media.
    EXPECT_EQ(GetMediaDataSize(media, 0, GetMediaDuration(media)), pal ? 3 * 144000 : 3 * 120000);
    Handle h = NewHandle(86);
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(h));
    EXPECT_EQ(Field<uint32_t>(h, 4), pal ? FOUR_CHAR_CODE("dvcp") : FOUR_CHAR_CODE("dvc "));
    EXPECT_EQ(Field<int16_t>(h, 32), 720);
    EXPECT_EQ(Field<int16_t>(h, 34), pal ? 576 : 480);
    Rect box{};
    GetMovieBox(movie, &box);
    EXPECT_EQ(box.right, 720);
    EXPECT_EQ(box.bottom, pal ? 576 : 480);
    ByteCount size = 0;
    TimeValue64 decodeTime = -1;
    // With no buffer the call reports only size and time. NTSC frames start at 0, 1001 and 2002,
    // so time 2500 lies inside the third and the decode time comes back as 2002, the start of the
    // frame and not the time asked for.
    ASSERT_EQ(GetMediaSample2(media, nullptr, 0, &size, pal ? 2 : 2500, &decodeTime, nullptr,
                              nullptr, nullptr, nullptr, 1, nullptr, nullptr),
              noErr);
    EXPECT_EQ(size, pal ? 144000u : 120000u);
    EXPECT_EQ(decodeTime, pal ? 2 : 2002);
    DisposeHandle(h);
    DisposeMovie(movie);
  }
}

}  // namespace

namespace {

// Returns one name per stream in stream order; p=0 keeps the section name out of each line. If the
// pipe cannot be opened the list is empty, which the caller's size check catches. The path stands
// in single quotes for the shell, so it must not contain one.
std::vector<std::string> ProbeHandlerNames(const std::string& path) {
  const std::string command =
      "ffprobe -v error -show_entries stream_tags=handler_name -of csv=p=0 '" + path + "'";
  std::vector<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
    std::string name(line);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
      name.pop_back();
    names.push_back(name);
  }
  if (pipe != nullptr)
    pclose(pipe);
  return names;
}

}  // namespace

// The creator name is the handler's component name as stored: a Pascal string in QuickTime
// files, a zero-terminated one in ISO files.
TEST_F(MovieToolbox, HandlerDescriptionNamesTheStoredComponent) {
  for (const char* name : {"names.mov", "names.mp4"}) {
    // Only the video name is set here. The sound track gets the one ffmpeg chooses, so the names
    // are compared with what ffprobe reads and not with constants.
    const std::string path = qttest::MakeWithFfmpeg(
        name,
        "-f lavfi -i testsrc=size=32x16:rate=5 -f lavfi -i sine=sample_rate=8000 -t 0.4 "
        "-c:v mjpeg -c:a aac -metadata:s:v \"handler_name=Camera Nine\"");
    const std::vector<std::string> probed = ProbeHandlerNames(path);
    ASSERT_EQ(probed.size(), 2u) << name;
    EXPECT_EQ(probed[0], "Camera Nine");
    Movie movie = OpenMovie(path);
    ASSERT_NE(movie, nullptr);
    for (int i = 1; i <= 2; ++i) {
      OSType type = 0, manufacturer = 0;
      Str255 creator = {};
      GetMediaHandlerDescription(TrackMedia(movie, i), &type, creator, &manufacturer);
      // The first byte of the Pascal string is its length and the text starts at the second.
      // Tracks count from 1 and the probed names from 0.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(creator + 1), creator[0]),
                probed[size_t(i - 1)])
          << name << " track " << i;
    }
    DisposeMovie(movie);
  }
}
