// The "Video" pin in a real graph: the source filter loads movies written by the movie
// writer (raw 4:2:2 pictures with known pixels), its pin feeds the graph's video renderer and
// a recording sink. Checks the offered types, what CheckMediaType accepts, the buffer the
// allocator must grant, the pictures and their times, seeking, the stop position and the
// end of the stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_oracle.h"
#include "filter/movie_source_filter.h"
#include "graph/graph_api.h"
#include "graph/sample_sink.h"
#include "movie_writer.h"
#include "platform/dshow.h"
#include "platform/win32.h"
#include "process_registry.h"
#include "settings/color_space_prefs.h"
#include "settings/edit_list_prefs.h"
#include "video/video_stream_pin.h"

namespace {

using tarvilo::graph::RecordingSink;
using tarvilo::testing::VideoFixtureDir;
using namespace std::chrono_literals;

// Runs once around all the tests of the program. The registry is put in place before COM starts,
// and CoUninitialize balances the one CoInitialize.
class GraphEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tarvilo::test::UseProcessRegistry(VideoFixtureDir());
    CoInitialize(nullptr);
  }
  void TearDown() override { CoUninitialize(); }
};
// The initialiser registers the environment before the tests run; googletest owns the object from
// then on and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GraphEnvironment);

// Owns one COM reference and releases it at the end of its scope. Copying is deleted because two
// owners would release the same reference twice. The pointer is public so that typed
// out-parameters can take its address, which is only right while it is null, since nothing
// releases the old value on that path.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset() {
    if (p != nullptr) {
      p->Release();
      p = nullptr;
    }
  }
  T* operator->() const { return p; }
  // Releases what is held before lending the slot to QueryInterface, so a Ref can be filled again
  // without a leak.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&p);
  }
};

// A raw 'yuvs' movie of `frames` pictures of 20 units at 600 a second (30 a second).
std::string WriteRawMovie(const std::string& name, int width, int height, int frames,
                          double boxWidth = 0, double boxHeight = 0) {
  moviewriter::MovieSpec movie;
  movie.tracks.push_back(
      moviewriter::RawVideoTrack(moviewriter::kYuvs, width, height, frames, 600, 20));
  // The box width alone decides: left at 0, the track keeps the size RawVideoTrack gave it;
  // otherwise both sides are replaced, so a caller must pass the height too.
  if (boxWidth > 0) {
    movie.tracks[0].width = boxWidth;
    movie.tracks[0].height = boxHeight;
  }
  const std::string path = VideoFixtureDir() + "/" + name;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(movie)));
  return path;
}

// Returns the first pin of the wanted direction together with the reference Next gave, which the
// caller must release; pins passed over are released here. Null means that the enumeration failed
// or that no such pin exists.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins.p))) {
    return nullptr;
  }
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == direction) {
      return pin;
    }
    pin->Release();
  }
  return nullptr;
}

// The source filter on a movie, and (once Connect is called) a video renderer on its pin.
class VideoGraph {
 public:
  // Builds the graph, adds the filter and loads the movie before looking for the output pin. Some
  // movies give no pin, which leaves output, pin and seeking null, so tests check pin before using
  // it when that can happen.
  explicit VideoGraph(const std::string& path) {
    EXPECT_EQ(TarviloCreateFilterGraph(&builder.p), S_OK);
    HRESULT hr = S_OK;
    // This gives a CUnknown, not a COM interface, so the first interface is asked for through the
    // non-delegating query, and source owns the reference that comes back.
    CUnknown* object = MovieSourceFilter::CreateInstance(nullptr, &hr);
    if (builder.p == nullptr || object == nullptr) {
      ADD_FAILURE() << "no graph or filter";
      return;
    }
    object->NonDelegatingQueryInterface(IID_IBaseFilter, source.Out());
    EXPECT_EQ(builder->AddFilter(source.p, u"source"), S_OK);
    Ref<IFileSourceFilter> file;
    source->QueryInterface(IID_IFileSourceFilter, file.Out());
    // Widens byte by byte, so the path must be plain ASCII.
    std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(file->Load(wide.c_str(), nullptr), S_OK);
    output.p = FirstPin(source.p, PINDIR_OUTPUT);
    if (output.p != nullptr) {
      // The first cast goes from the interface to the base class of the pin, and the dynamic cast
      // then yields null if the pin is of another class. No reference is taken: the pointer lives
      // as long as output holds the pin.
      pin = dynamic_cast<VideoStreamPin*>(static_cast<CBasePin*>(output.p));
      output->QueryInterface(IID_IMediaSeeking, seeking.Out());
    }
    builder->QueryInterface(IID_IMediaControl, control.Out());
    builder->QueryInterface(IID_IMediaEventEx, events.Out());
  }
  // The graph is stopped while every filter is still referenced. The members then go in reverse
  // order of declaration: interfaces first, the builder after them and the sink last.
  ~VideoGraph() {
    if (control.p != nullptr) {
      control->Stop();
    }
  }

  // Takes the options by value to put this graph's sink into them. The null type in ConnectDirect
  // leaves the two pins to agree on one, and the result is returned unchecked because some tests
  // want a failure. Call it at most once per graph, since the renderer slot is filled without
  // releasing an earlier one.
  HRESULT Connect(VideoRendererOptions options) {
    options.sink = sink;
    EXPECT_EQ(TarviloCreateVideoRenderer(options, &renderer.p), S_OK);
    EXPECT_EQ(builder->AddFilter(renderer.p, u"video"), S_OK);
    Ref<IPin> input;
    input.p = FirstPin(renderer.p, PINDIR_INPUT);
    return builder->ConnectDirect(output.p, input.p, nullptr);
  }

  // Returns the completion code, or 0 if nothing arrived within 20 seconds. The graph is left
  // running afterwards, which the replay test relies on when it seeks after the end.
  LONG RunToCompletion() {
    EXPECT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    return code;
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>(true);
  Ref<IGraphBuilder> builder;
  Ref<IBaseFilter> source;
  Ref<IBaseFilter> renderer;
  Ref<IPin> output;
  Ref<IMediaSeeking> seeking;
  Ref<IMediaControl> control;
  Ref<IMediaEventEx> events;
  // Borrowed from output, for calls that the COM interfaces do not offer.
  VideoStreamPin* pin = nullptr;
};

// Copies the header out, so the result outlives the type. The format block must be at least as
// long as a VIDEOINFOHEADER.
VIDEOINFOHEADER Info(const CMediaType& type) {
  VIDEOINFOHEADER info{};
  std::memcpy(&info, type.Format(), sizeof(info));
  return info;
}

// A type as a downstream filter might propose it.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, DWORD sizeImage) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  // A sample size of 0 would mark the type as variable-sized, which is refused for a reason of its
  // own, so an unset image size is paired with 1.
  type.SetSampleSize(sizeImage == 0 ? 1 : sizeImage);
  VIDEOINFOHEADER* info =
      reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biBitCount = bitCount;
  info->bmiHeader.biSizeImage = sizeImage;
  return type;
}

// Loads movies of three shapes and walks the whole list of types the pin offers, without
// connecting anything. The movie's box, not its decoded size, must decide every dimension.
TEST(VideoPinGraph, OffersTheSixTypesAtTheDisplaySize) {
  struct Case {
    const char* what;
    int width, height;  // decoded
    double boxW, boxH;  // display box (0: the decoded size)
    const GUID* first;  // position 0
    // At 320 x 240, two bytes a pixel give 153600, twelve bits give 115200, three bytes 230400 and
    // four bytes 307200. In the scaled case YV12 comes first, so the first two sizes change
    // places. Rows are rounded up to four bytes: a width of 322 needs 483 bytes a row in YV12 and
    // gets 484, and 966 in RGB24 and gets 968.
    DWORD sizes[6];     // biSizeImage by position
  } cases[] = {
      {"320 x 240",
       320,
       240,
       0,
       0,
       &MEDIASUBTYPE_YUY2,
       {153600, 115200, 230400, 307200, 153600, 153600}},
      {"scaled from 640 x 480",
       640,
       480,
       320,
       240,
       &MEDIASUBTYPE_YV12,
       {115200, 153600, 230400, 307200, 153600, 153600}},
      {"width 322: YV12 rows of 484 bytes",
       322,
       240,
       0,
       0,
       &MEDIASUBTYPE_YUY2,
       {322 * 2 * 240, 116160, 968 * 240, 1288 * 240, 644 * 240, 644 * 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoGraph g(WriteRawMovie("types.mov", c.width, c.height, 3, c.boxW, c.boxH));
    ASSERT_NE(g.pin, nullptr);
    const LONG w = c.boxW > 0 ? LONG(c.boxW) : c.width;
    const LONG h = c.boxH > 0 ? LONG(c.boxH) : c.height;
    for (int position = 0; position < 6; ++position) {
      SCOPED_TRACE(position);
      CMediaType type;
      ASSERT_EQ(g.pin->GetMediaType(position, &type), S_OK);
      // The 88 bytes of the VIDEOINFOHEADER are followed by 44 more, the start of which is
      // compared below.
      ASSERT_EQ(type.FormatLength(), 132u);
      VIDEOINFOHEADER info = Info(type);
      EXPECT_EQ(info.bmiHeader.biWidth, w);
      // The first two positions have a positive height; the other four are negative, which for RGB
      // means rows from the top down.
      EXPECT_EQ(info.bmiHeader.biHeight, position < 2 ? h : -h);
      EXPECT_EQ(info.bmiHeader.biSizeImage, c.sizes[position]);
      EXPECT_EQ(type.GetSampleSize(), c.sizes[position]);
      // Pictures of 20 units at 600 a second are 30 a second, and 10000000 / 30 is cut to 333333.
      EXPECT_EQ(info.AvgTimePerFrame, 333333);
      EXPECT_EQ(info.rcSource.right, w);
      EXPECT_EQ(info.rcSource.bottom, h);
      // The text has zero bytes inside it, so the length is given outright; 25 counts the
      // literal's own closing zero.
      EXPECT_EQ(std::memcmp(type.Format() + 88, "QT Video\0\1\0\0\x0ayuvs Video\0", 25), 0);
      if (position == 0) {
        EXPECT_EQ(*type.Subtype(), *c.first);
      }
    }
    CMediaType beyond;
    // The end of the list is a success code, so a loop over the types must compare with S_OK and
    // not merely test for failure.
    EXPECT_EQ(g.pin->GetMediaType(6, &beyond), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(g.pin->GetMediaType(-1, &beyond), E_INVALIDARG);
    EXPECT_EQ(g.pin->GetMediaType(0, nullptr), E_POINTER);
  }
}

TEST(VideoPinGraph, NtscRateGivesItsFrameTimeUncut) {
  const std::string path = tarvilo::testing::MakeVideoFixture(tarvilo::testing::kNtscH264Name,
                                                              tarvilo::testing::kNtscH264Arguments);
  ASSERT_FALSE(path.empty());
  VideoGraph g(path);
  ASSERT_NE(g.pin, nullptr);
  for (int position = 0; position < 6; ++position) {
    CMediaType type;
    ASSERT_EQ(g.pin->GetMediaType(position, &type), S_OK);
    // 10^7 / (30000 / 1001) = 333666.67, truncated; a rate cut to 29 would give 344827, and
    // one rounded to 30 gives 333333.
    EXPECT_EQ(Info(type).AvgTimePerFrame, 333666) << position;
  }
}

// Proposes types to the pin one at a time and checks the verdict. What counts is whether the
// subtype is enabled and whether the buffer holds a picture at the display size; a larger buffer
// or a different width is fine.
TEST(VideoPinGraph, CheckMediaTypeAcceptsWhatTheBufferCanHold) {
  VideoGraph g(WriteRawMovie("check.mov", 320, 240, 3));
  ASSERT_NE(g.pin, nullptr);
  // Written after the pin was made and still expected to count, so a pin must not settle for the
  // list as it stood at load time. RGB32 is left out for the disabled case below.
  ColorSpacePrefs::WriteColorSpaces({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YV12});
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"YUY2 at the display size", VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 153600), S_OK});
  cases.push_back({"RGB24 bottom-up", VideoType(MEDIASUBTYPE_RGB24, 320, 240, 24, 230400), S_OK});
  cases.push_back({"RGB24 top-down", VideoType(MEDIASUBTYPE_RGB24, 320, -240, 24, 230400), S_OK});
  // Accepted because 614400 bytes are more than the 153600 that a 320 x 240 picture needs.
  cases.push_back({"other width and height, larger buffer",
                   VideoType(MEDIASUBTYPE_YUY2, 640, 480, 16, 640 * 2 * 480), S_OK});
  // With no image size given, the size follows from the dimensions: 320 * 2 * 240 is exactly
  // enough.
  cases.push_back(
      {"size from width and height", VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 0), S_OK});
  cases.push_back({"YV12 exactly", VideoType(MEDIASUBTYPE_YV12, 320, 240, 12, 115200), S_OK});
  cases.push_back(
      {"disabled RGB32", VideoType(MEDIASUBTYPE_RGB32, 320, -240, 32, 307200), E_INVALIDARG});
  // This type is consistent in itself, but its 38400 bytes fall short of the 153600 that the
  // movie's picture takes.
  cases.push_back({"buffer too small for the picture",
                   VideoType(MEDIASUBTYPE_YUY2, 160, 120, 16, 160 * 2 * 120), E_INVALIDARG});
  // Together with the exact case above, this pins the limit at 115200 bytes.
  cases.push_back(
      {"YV12 one byte short", VideoType(MEDIASUBTYPE_YV12, 320, 240, 12, 115199), E_INVALIDARG});
  // Rows of 300 bytes times 240 give 72000, below the 230400 needed.
  cases.push_back({"size from a too small width", VideoType(MEDIASUBTYPE_RGB24, 100, 240, 24, 0),
                   E_INVALIDARG});
  {
    // Each type here starts as the accepted YUY2 one and has a single property changed, so only
    // that property can explain the refusal.
    CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 153600);
    audio.SetType(&MEDIATYPE_Audio);
    cases.push_back({"audio major type", audio, E_INVALIDARG});
    CMediaType variable = VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 153600);
    variable.SetVariableSize();
    cases.push_back({"variable sample size", variable, E_INVALIDARG});
    CMediaType shortBlock = VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 153600);
    // 40 bytes is less than the 88 of the header, so the length has to be tested before any field
    // is read.
    shortBlock.ReallocFormatBuffer(40);
    cases.push_back({"format block shorter than a VIDEOINFOHEADER", shortBlock, E_INVALIDARG});
    CMediaType otherFormat = VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, 153600);
    otherFormat.SetFormatType(&FORMAT_WaveFormatEx);
    cases.push_back({"other format type", otherFormat, E_INVALIDARG});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g.pin->CheckMediaType(&c.type), c.expected);
  }
  EXPECT_EQ(g.pin->CheckMediaType(nullptr), E_POINTER);
  // The list is stored outside the graph, so it is emptied again to keep this choice from reaching
  // later tests.
  ColorSpacePrefs::WriteColorSpaces({});
}

// The stored list allows only YUY2 and the renderer takes only RGB32, so the two pins have no type
// in common and the connection must fail.
TEST(VideoPinGraph, DisabledColourSpaceCannotConnect) {
  VideoGraph g(WriteRawMovie("disabled.mov", 64, 48, 3));
  ColorSpacePrefs::WriteColorSpaces({MEDIASUBTYPE_YUY2});
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_RGB32};
  EXPECT_TRUE(FAILED(g.Connect(options)));
  ColorSpacePrefs::WriteColorSpaces({});
}

TEST(VideoPinGraph, AllocatorGrantingLessThanAPictureIsRefused) {
  VideoGraph g(WriteRawMovie("allocator.mov", 64, 48, 3));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  options.ownAllocatorOnly = true;
  // One byte less than the 6144 of a 64 x 48 YUY2 picture: the connection has to fail here, before
  // any picture could be cut short.
  options.allocatorLimitBytes = 64 * 2 * 48 - 1;
  EXPECT_TRUE(FAILED(g.Connect(options)));
}

// A renderer whose allocator rounds each buffer up to a large alignment: the rows still
// have the pitch of the accepted type, not one taken from the larger buffer.
TEST(VideoPinGraph, AllocatorRoundingBuffersUpKeepsTheTypesRows) {
  constexpr int kWidth = 64, kHeight = 48, kRowBytes = kWidth * 2;
  VideoGraph g(WriteRawMovie("rounded.mov", kWidth, kHeight, 3));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  options.requirements.cBuffers = 2;
  options.requirements.cbAlign = 4096;  // 6144 bytes a picture: buffers of 8192
  options.requirements.cbPrefix = 16;
  ASSERT_EQ(g.Connect(options), S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  const auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The writer computes the same picture from its index, so the comparison needs no stored
    // reference pixels.
    const auto expected = moviewriter::Known422Picture(moviewriter::kYuvs, i, kWidth, kHeight);
    // The buffer's bytes beyond the picture are zero.
    ASSERT_GE(samples[i].bytes.size(), expected.size()) << "picture " << i;
    EXPECT_TRUE(std::all_of(samples[i].bytes.begin() + expected.size(), samples[i].bytes.end(),
                            [](uint8_t byte) { return byte == 0; }))
        << "picture " << i;
    // Row 1 must start at byte 128. A pitch worked out from the buffer, 8192 / 48 = 170, would
    // place it elsewhere. Comparing row by row also names the first wrong row.
    for (int row = 0; row < kHeight; ++row) {
      ASSERT_EQ(std::memcmp(samples[i].bytes.data() + row * kRowBytes,
                            expected.data() + row * kRowBytes, kRowBytes),
                0)
          << "picture " << i << ", row " << row;
    }
  }
}

// Plays a whole short movie and checks pixels, times, sync marks, the segment and the single end
// of stream.
TEST(VideoPinGraph, DeliversTheKnownPicturesWithTheirTimesThenEnds) {
  VideoGraph g(WriteRawMovie("pictures.mov", 64, 48, 12));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  ASSERT_EQ(g.Connect(options), S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    // Multiplying before dividing keeps the rounding from adding up: picture 3 starts at 1000000,
    // where three times 333333 would give 999999. The stop uses the same formula with the next
    // index, so one picture ends exactly where the next begins.
    EXPECT_EQ(samples[i].start, i * 20 * 10000000LL / 600);
    EXPECT_EQ(samples[i].stop, (i + 1) * 20 * 10000000LL / 600);
    // Raw pictures do not depend on each other, so each one is a sync point.
    EXPECT_TRUE(samples[i].syncPoint);
    EXPECT_EQ(samples[i].bytes, moviewriter::Known422Picture(moviewriter::kYuvs, i, 64, 48));
  }
  EXPECT_EQ(g.sink->EndsOfStream(), 1);
  auto segments = g.sink->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].start, 0);
  // 12 pictures of 20 units are 240 / 600 = 0.4 s.
  EXPECT_EQ(segments[0].stop, 4000000);
  EXPECT_EQ(segments[0].rate, 1.0);
}

TEST(VideoPinGraph, SeekWhileStoppedStartsThereAndEndsAtTheStop) {
  // 90 pictures: 3 s.
  VideoGraph g(WriteRawMovie("seek.mov", 64, 48, 90));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  ASSERT_EQ(g.Connect(options), S_OK);
  double rate = 0;
  // Only normal speed is supported, so the rate can be read but a change to 2.0 is refused.
  EXPECT_EQ(g.seeking->SetRate(2.0), E_NOTIMPL);
  EXPECT_EQ(g.seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  LONGLONG current = 0;
  EXPECT_EQ(g.seeking->GetCurrentPosition(&current), E_NOTIMPL);
  LONGLONG duration = 0;
  EXPECT_EQ(g.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 30000000);

  // Stopped: only stored; the first run starts there. From 1 s to 1.5 s.
  LONGLONG start = 10000000;
  LONGLONG stop = 15000000;
  ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  auto samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 15u);  // starts 0 ... 14/30 s: below the stop, 0.5 s on
  // Sample times count from the seek position, while the segment below carries the absolute
  // positions. Picture 30 starts at 1 s and is therefore stamped 0.
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].bytes, moviewriter::Known422Picture(moviewriter::kYuvs, 30, 64, 48));
  // Picture 44 is the last one that starts before 1.5 s. Picture 45 would start exactly at the
  // stop and is left out.
  EXPECT_EQ(samples.back().bytes, moviewriter::Known422Picture(moviewriter::kYuvs, 44, 64, 48));
  ASSERT_EQ(g.sink->Segments().size(), 1u);
  EXPECT_EQ(g.sink->Segments()[0].start, 10000000);
  EXPECT_EQ(g.sink->Segments()[0].stop, 15000000);
}

TEST(VideoPinGraph, StoredEditListChoiceStampsMovieTime) {
  // 12 pictures of 1/30 s; the track shows nothing for 0.5 s, then pictures 3 to 8.
  moviewriter::MovieSpec spec;
  spec.tracks.push_back(moviewriter::RawVideoTrack(moviewriter::kYuvs, 64, 48, 12, 600, 20));
  // Each entry is a length and a media start, here at 600 units a second. The first is empty and
  // lasts 300 / 600 = 0.5 s; the second shows 120 units from media time 60, which is six pictures
  // from picture 60 / 20 = 3.
  spec.tracks[0].edits = {{300, -1}, {120, 60}};
  const std::string path = VideoFixtureDir() + "/edits.mov";
  ASSERT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(spec)));
  struct Case {
    // With the edits applied, the duration is 0.5 + 0.2 s and the first picture is stamped 0.5 s;
    // without them, all twelve pictures play from 0 over 0.4 s.
    bool stored;
    LONGLONG duration;
    size_t pictures;
    int firstPicture;
    REFERENCE_TIME firstStart;
  } cases[] = {
      {false, 4000000, 12, 0, 0},      // the media's own time
      {true, 7000000, 6, 3, 5000000},  // movie time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Stored before the graph is made, so the choice is in place when the movie is loaded.
    EditListPrefs::WriteApplyEditLists(c.stored);
    VideoGraph g(path);
    VideoRendererOptions options;
    options.subtypes = {MEDIASUBTYPE_YUY2};
    ASSERT_EQ(g.Connect(options), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(g.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    auto samples = g.sink->Samples();
    ASSERT_EQ(samples.size(), c.pictures);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].start,
                c.firstStart + static_cast<REFERENCE_TIME>(i) * 20 * 10000000 / 600)
          << i;
      EXPECT_EQ(samples[i].bytes,
                moviewriter::Known422Picture(moviewriter::kYuvs, c.firstPicture + int(i), 64, 48));
    }
  }
  // Back to the setting the other tests expect, as it outlives the graph.
  EditListPrefs::WriteApplyEditLists(false);
}

TEST(VideoPinGraph, SeekWhileRunningFlushesRestartsAndEndsAtTheNewStop) {
  VideoGraph g(WriteRawMovie("seek-running.mov", 64, 48, 90));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  options.realtime = true;  // 3 s of pictures: still running when the seek comes
  ASSERT_EQ(g.Connect(options), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Waiting for three pictures makes sure that the seek meets a stream already being delivered,
  // not one still starting.
  ASSERT_TRUE(g.sink->WaitForSamples(3, 10s));
  // A change of both restarts twice, the stop first: two flushes, two segments.
  LONGLONG start = 20000000;
  LONGLONG stop = 25000000;
  ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
            S_OK);
  LONG code = 0;
  EXPECT_EQ(g.events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.sink->Flushes(), 2);
  auto segments = g.sink->Segments();
  // One segment from the first run and one from each of the two restarts; only the last has both
  // the new start and the new stop.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments.back().start, 20000000);
  EXPECT_EQ(segments.back().stop, 25000000);
  EXPECT_EQ(segments.back().rate, 1.0);
  // After the last flush: pictures 60 ... 74 from stream time 0, then the end at the stop.
  auto events = g.sink->Events();
  // The sink keeps the pictures from before a flush, and how many there are depends on timing.
  // Counting the sample events ahead of the last flush end gives the index of the first picture
  // after it.
  size_t afterFlush = 0;
  size_t samplesBefore = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == RecordingSink::Event::kEndFlush) {
      afterFlush = i;
    }
  }
  for (size_t i = 0; i < afterFlush; ++i) {
    samplesBefore += events[i] == RecordingSink::Event::kSample ? 1 : 0;
  }
  auto samples = g.sink->Samples();
  // From 2 s to 2.5 s at 30 a second is 15 pictures, the first of them number 60.
  ASSERT_EQ(samples.size() - samplesBefore, 15u);
  EXPECT_EQ(samples[samplesBefore].start, 0);
  EXPECT_EQ(samples[samplesBefore].bytes,
            moviewriter::Known422Picture(moviewriter::kYuvs, 60, 64, 48));
  EXPECT_EQ(samples.back().bytes, moviewriter::Known422Picture(moviewriter::kYuvs, 74, 64, 48));
  g.control->Stop();

  // A start at the end: end of stream at once.
  g.sink->Clear();
  start = 30000000;
  stop = 30000000;
  ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
            S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(g.sink->WaitForEndOfStream(1, 10s));
  EXPECT_TRUE(g.sink->Samples().empty());
}

// A player that loops: after the end of stream, a seek on the running graph (through the
// pin's own seeking, then through the graph's) plays the pictures from there again, and the
// graph completes once more only after that second end.
TEST(VideoPinGraph, SeekAfterTheEndWhileRunningPlaysAgain) {
  VideoGraph g(WriteRawMovie("replay.mov", 64, 48, 12));
  VideoRendererOptions options;
  options.subtypes = {MEDIASUBTYPE_YUY2};
  ASSERT_EQ(g.Connect(options), S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  Ref<IMediaSeeking> graphSeeking;
  ASSERT_EQ(g.builder->QueryInterface(IID_IMediaSeeking, graphSeeking.Out()), S_OK);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    LONG event = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The completion already waited for is still in the queue. Taking it out first means that the
    // next wait can only be met by the end of the replay.
    ASSERT_EQ(g.events->GetEvent(&event, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(event, EC_COMPLETE);
    LONGLONG start = 2000000;  // picture 6
    // The first round seeks on the pin and the second through the graph; both have to restart the
    // stream.
    IMediaSeeking* seeking = round == 1 ? g.seeking.p : graphSeeking.p;
    // A null stop with no flags leaves the stop where it was, so play runs on to the end of the
    // movie.
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONG code = 0;
    ASSERT_EQ(g.events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(g.sink->EndsOfStream(), round + 1);
    auto samples = g.sink->Samples();
    // The sink is not cleared between rounds. Each replay adds pictures 6 to 11, so the totals are
    // 18 and then 24.
    ASSERT_EQ(samples.size(), 12u + 6u * static_cast<size_t>(round));
    const size_t first = samples.size() - 6;
    EXPECT_EQ(samples[first].start, 0);
    EXPECT_EQ(samples[first].bytes, moviewriter::Known422Picture(moviewriter::kYuvs, 6, 64, 48));
    EXPECT_EQ(samples.back().bytes, moviewriter::Known422Picture(moviewriter::kYuvs, 11, 64, 48));
  }
}

TEST(VideoPinGraph, UndecodableTrackConnectsAndEndsAtOnce) {
  // A description whose codec no decompressor serves.
  moviewriter::MovieSpec movie;
  moviewriter::TrackSpec track = moviewriter::RawVideoTrack(moviewriter::kYuvs, 64, 48, 5, 600, 20);
  // Only the codec in the description changes; the samples stay as they were. The reader is then
  // not ready, yet the pin still offers types and connects, and the run must deliver an end of
  // stream so that the graph does not wait for ever.
  track.descriptions[0] = moviewriter::ImageEntry(moviewriter::FourCC("zzzz"), 64, 48);
  movie.tracks.push_back(track);
  const std::string path = VideoFixtureDir() + "/undecodable.mov";
  ASSERT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(movie)));
  VideoGraph g(path);
  ASSERT_NE(g.pin, nullptr);
  EXPECT_FALSE(g.pin->Reader().Ready());
  VideoRendererOptions options;
  ASSERT_EQ(g.Connect(options), S_OK);
  EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  EXPECT_TRUE(g.sink->Samples().empty());
  EXPECT_EQ(g.sink->EndsOfStream(), 1);
}

// Gives the source movies with impossible or contradictory numbers. Three outcomes are fine: no
// pin, no connection, or a run that completes. A run that never completes shows up as a failed
// wait after 20 seconds.
TEST(VideoPinGraph, HostileMoviesPlayToACleanEndOrGiveNoPin) {
  struct Case {
    const char* what;
    moviewriter::TrackSpec track;
  };
  // A function rather than one shared track, so each case spoils a fresh copy of the same valid
  // one.
  auto raw = [] { return moviewriter::RawVideoTrack(moviewriter::kYuvs, 64, 48, 6, 600, 20); };
  std::vector<Case> cases;
  {
    Case c{"pictures larger than any buffer", raw()};
    // Both sides are the largest positive 16-bit value. At four bytes a pixel that makes
    // 4294705156 bytes, more than a signed 32-bit size can hold.
    c.track.descriptions[0] = moviewriter::ImageEntry(moviewriter::kYuvs, 0x7FFF, 0x7FFF);
    cases.push_back(std::move(c));
  }
  {
    Case c{"negative width", raw()};
    // 0xFFC0 read as a signed 16-bit number is -64.
    c.track.descriptions[0] = moviewriter::ImageEntry(moviewriter::kYuvs, 0xFFC0, 48);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a box far larger than the pictures", raw()};
    // The pictures stay 64 x 48, but an RGB32 picture at the box size would take 2400000000 bytes,
    // again beyond a signed 32-bit size.
    c.track.width = 30000;
    c.track.height = 20000;
    cases.push_back(std::move(c));
  }
  {
    Case c{"samples shorter than a picture", raw()};
    for (auto& sample : c.track.samples) {
      // A full picture is 64 * 2 * 48 = 6144 bytes, so reading one out of these 17 would run past
      // the sample.
      sample.data.resize(17);
    }
    cases.push_back(std::move(c));
  }
  {
    Case c{"zero-length samples", raw()};
    for (auto& sample : c.track.samples) {
      // No sample moves the time on, so a reader that steps by duration could stay at one place
      // for ever.
      sample.duration = 0;
    }
    cases.push_back(std::move(c));
  }
  {
    Case c{"no sync sample at all", raw()};
    for (auto& sample : c.track.samples) {
      // Leaves a search back for a sync sample with nothing to find.
      sample.sync = false;
    }
    cases.push_back(std::move(c));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    moviewriter::MovieSpec movie;
    movie.tracks.push_back(cases[i].track);
    const std::string path = VideoFixtureDir() + "/hostile-" + std::to_string(i) + ".mov";
    ASSERT_TRUE(moviewriter::WriteFile(path, moviewriter::WriteMovie(movie)));
    VideoGraph g(path);
    if (g.pin == nullptr) {
      continue;  // the movie toolbox refused the track
    }
    VideoRendererOptions options;
    // The movie holds 4:2:2 pictures, so asking for RGB32 alone means that none can be passed on
    // without conversion.
    options.subtypes = {MEDIASUBTYPE_RGB32};
    if (FAILED(g.Connect(options))) {
      continue;  // no buffer could be agreed
    }
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
    // The track has six samples, so more pictures than that would mean some were delivered twice.
    EXPECT_LE(g.sink->Samples().size(), 6u);
    // Seeking into the middle of such a movie ends as cleanly.
    g.control->Stop();
    LONGLONG start = 1000000;
    // The result is not checked, as such a movie may refuse the position; what matters is that the
    // next run completes. The stop is left alone.
    g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                            AM_SEEKING_NoPositioning);
    EXPECT_EQ(g.RunToCompletion(), EC_COMPLETE);
  }
}

}  // namespace
