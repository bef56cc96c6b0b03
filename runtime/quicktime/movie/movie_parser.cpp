// The movie box and its descendants. Each container has a table of the child boxes it
// reads; other children are skipped. The sample table's boxes are collected and then built
// and cross-checked together.
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "movie/fragments.h"
#include "movie/movie_model.h"
#include "movie/sample_description.h"

namespace qtmovie {
namespace {

// The depth at which the movie box's children are read.
constexpr int kMovieBoxDepth = 1;

struct Context {
  MovieModel* movie = nullptr;
  TrackModel* track = nullptr;
  StblBoxes* stbl = nullptr;
  int64_t fileSize = 0;
  bool insideCompressedMovie = false;
  // The file ends inside the movie box: a child cut off by the end ends its reading, and the
  // boxes before it (the tracks read whole) stay.
  bool movieBoxCut = false;
  // A movie with 'mvex': each track's boxes wait, by track index, for the fragments.
  bool fragmented = false;
  std::vector<TrackExtends> extends;
  std::vector<std::unique_ptr<StblBoxes>> deferred;
};

using Parser = ParseError (*)(BoxReader& box, Context& context, int depth);
struct Handler {
  uint32_t type;
  Parser parse;
};

ParseError ParseChildren(BoxReader& box, Context& context, int depth, const Handler* handlers,
                         size_t handlerCount, uint32_t parentType) {
  if (depth > kMaxBoxDepth)
    return LogFailure(ParseError::kInvalidData, parentType, "nested too deep");
  while (box.Remaining() > 0) {
    BoxHeader header;
    BoxReader child;
    if (ParseError e = box.NextBox(&header, &child); e != ParseError::kNone) {
      if (e == ParseError::kUnexpectedEnd && depth == kMovieBoxDepth && context.movieBoxCut)
        break;
      return e;
    }
    if (header.totalBytes == 0)
      break;
    for (size_t i = 0; i < handlerCount; ++i) {
      if (handlers[i].type == header.type) {
        if (ParseError e = handlers[i].parse(child, context, depth + 1); e != ParseError::kNone)
          return e;
        break;
      }
    }
  }
  return ParseError::kNone;
}

Matrix ReadMatrix(const uint8_t* p) {
  Matrix matrix;
  for (int i = 0; i < 9; ++i) {
    int32_t raw = static_cast<int32_t>(LoadBE32(p + 4 * i));
    matrix.m[i] = (i % 3 == 2) ? raw / 1073741824.0 : raw / 65536.0;
  }
  return matrix;
}

// 'mvhd': time scale, duration, matrix.
ParseError ParseMvhd(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("mvhd");
  uint8_t version = 0;
  uint32_t flags = 0, timeScale = 0;
  uint64_t duration = 0;
  if (!box.ReadFullBoxHeader(&version, &flags))
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  bool ok = version == 1 ? box.Skip(16) && box.ReadU32(&timeScale) && box.ReadU64(&duration)
                         : box.Skip(8) && box.ReadU32(&timeScale);
  if (ok && version != 1) {
    uint32_t d32 = 0;
    ok = box.ReadU32(&d32);
    duration = d32;
  }
  const uint8_t* matrix = nullptr;
  ok = ok && box.Skip(4 + 2 + 10) && box.Span(36, &matrix);
  if (!ok)
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  if (timeScale != 0 && timeScale <= INT32_MAX)
    context.movie->timeScale = static_cast<int32_t>(timeScale);
  context.movie->duration = static_cast<int64_t>(std::min<uint64_t>(duration, INT64_MAX));
  context.movie->matrix = ReadMatrix(matrix);
  return ParseError::kNone;
}

// 'tkhd': track id, matrix, display width and height.
ParseError ParseTkhd(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("tkhd");
  uint8_t version = 0;
  uint32_t flags = 0, trackId = 0, width = 0, height = 0;
  if (!box.ReadFullBoxHeader(&version, &flags))
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  bool ok = version == 1 ? box.Skip(16) && box.ReadU32(&trackId) && box.Skip(4 + 8)
                         : box.Skip(8) && box.ReadU32(&trackId) && box.Skip(4 + 4);
  const uint8_t* matrix = nullptr;
  ok = ok && box.Skip(8 + 2 + 2 + 2 + 2) && box.Span(36, &matrix) && box.ReadU32(&width) &&
       box.ReadU32(&height);
  if (!ok)
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  context.track->trackId = trackId;
  context.track->matrix = ReadMatrix(matrix);
  context.track->width = width / 65536.0;  // 16.16, stored unsigned
  context.track->height = height / 65536.0;
  return ParseError::kNone;
}

// 'elst': read so that callers may see them; media times here are not edited.
ParseError ParseElst(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("elst");
  uint8_t version = 0;
  uint32_t flags = 0, count = 0;
  if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&count)) {
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  }
  const size_t entryBytes = version == 1 ? 20 : 12;
  if (count > kMaxEditEntries || static_cast<uint64_t>(count) * entryBytes > box.Remaining()) {
    return LogFailure(ParseError::kInvalidData, kType, "more entries than the box holds");
  }
  for (uint32_t i = 0; i < count; ++i) {
    EditEntry edit{};
    int16_t rateInteger = 0, rateFraction = 0;
    bool ok;
    if (version == 1) {
      uint64_t duration = 0;
      ok = box.ReadU64(&duration) && box.ReadS64(&edit.mediaTime);
      edit.durationUnits = static_cast<int64_t>(std::min<uint64_t>(duration, INT64_MAX));
    } else {
      uint32_t duration = 0;
      int32_t mediaTime = 0;
      ok = box.ReadU32(&duration) && box.ReadS32(&mediaTime);
      edit.durationUnits = duration;
      edit.mediaTime = mediaTime;
    }
    ok = ok && box.ReadS16(&rateInteger) && box.ReadS16(&rateFraction);
    if (!ok)
      return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
    edit.rate =
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(rateInteger)) << 16) |
                             static_cast<uint16_t>(rateFraction));
    context.track->edits.push_back(edit);
  }
  return ParseError::kNone;
}

ParseError ParseEdts(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {{FourCC("elst"), ParseElst}};
  return ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("edts"));
}

// 'mdhd': the media's time scale and duration.
ParseError ParseMdhd(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("mdhd");
  uint8_t version = 0;
  uint32_t flags = 0, timeScale = 0;
  uint64_t duration = 0;
  if (!box.ReadFullBoxHeader(&version, &flags))
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  bool ok;
  if (version == 1) {
    ok = box.Skip(16) && box.ReadU32(&timeScale) && box.ReadU64(&duration);
  } else {
    uint32_t d32 = 0;
    ok = box.Skip(8) && box.ReadU32(&timeScale) && box.ReadU32(&d32);
    duration = d32;
  }
  if (!ok)
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  // A time scale of 0 or one that does not fit a TimeScale cannot time anything.
  if (timeScale == 0 || timeScale > INT32_MAX)
    return LogFailure(ParseError::kInvalidData, kType, "bad time scale");
  context.track->timeScale = static_cast<int32_t>(timeScale);
  context.track->headerDuration = static_cast<int64_t>(std::min<uint64_t>(duration, INT64_MAX));
  return ParseError::kNone;
}

// 'hdlr' of the media: the handler type, reported as stored.
ParseError ParseHdlr(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("hdlr");
  uint8_t version = 0;
  uint32_t flags = 0, componentType = 0, subtype = 0, manufacturer = 0;
  if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&componentType) ||
      !box.ReadU32(&subtype)) {
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  }
  if (box.ReadU32(&manufacturer))
    context.track->handlerManufacturer = manufacturer;
  context.track->handlerType = subtype;
  // The component name: a Pascal string in QuickTime files (its length byte covers what
  // follows, zeros aside), a zero-terminated one in ISO files.
  const uint8_t* name = nullptr;
  const size_t left = box.Remaining() > 8 ? box.Remaining() - 8 : 0;
  if (left > 0 && box.Skip(8) && box.Span(left, &name)) {
    const size_t length = name[0];
    const bool pascal = length + 1 <= left && std::all_of(name + 1 + length, name + left,
                                                          [](uint8_t b) { return b == 0; });
    const uint8_t* text = pascal ? name + 1 : name;
    const size_t most = pascal ? length : left;
    size_t bytes = 0;
    while (bytes < most && bytes < 255 && text[bytes] != 0)
      ++bytes;
    context.track->handlerName.assign(reinterpret_cast<const char*>(text), bytes);
  }
  return ParseError::kNone;
}

// 'stsd': the entries are kept whole and built once the table's other boxes are known.
ParseError ParseStsd(BoxReader& box, Context& context, int) {
  constexpr uint32_t kType = FourCC("stsd");
  uint8_t version = 0;
  uint32_t flags = 0, count = 0;
  if (!box.ReadFullBoxHeader(&version, &flags) || !box.ReadU32(&count)) {
    return LogFailure(ParseError::kUnexpectedEnd, kType, "cut off");
  }
  if (count > kMaxSampleDescriptions || static_cast<uint64_t>(count) * 16 > box.Remaining()) {
    return LogFailure(ParseError::kInvalidData, kType, "more entries than the box holds");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* start = box.Current();
    BoxHeader header;
    BoxReader entry;
    if (ParseError e = box.NextBox(&header, &entry); e != ParseError::kNone)
      return e;
    if (header.totalBytes == 0 || header.headerBytes != 8) {
      return LogFailure(ParseError::kInvalidData, kType, "entry missing or with a long size");
    }
    context.stbl->entries.emplace_back(start, static_cast<size_t>(header.totalBytes));
  }
  context.stbl->haveStsd = true;
  return ParseError::kNone;
}

ParseError ParseStts(BoxReader& box, Context& context, int) {
  context.stbl->haveStts = true;
  return context.stbl->stts.Parse(box);
}
ParseError ParseCtts(BoxReader& box, Context& context, int) {
  return context.stbl->ctts.Parse(box);
}
ParseError ParseStss(BoxReader& box, Context& context, int) {
  context.stbl->stss.emplace();
  return context.stbl->stss->Parse(box);
}
ParseError ParseStsc(BoxReader& box, Context& context, int) {
  context.stbl->haveStsc = true;
  return context.stbl->stsc.Parse(box);
}
ParseError ParseStsz(BoxReader& box, Context& context, int) {
  context.stbl->haveStsz = true;
  return context.stbl->stsz.Parse(box);
}
ParseError ParseStz2(BoxReader& box, Context& context, int) {
  context.stbl->haveStsz = true;
  return context.stbl->stsz.ParseCompact(box);
}
ParseError ParseStco(BoxReader& box, Context& context, int) {
  context.stbl->haveChunks = true;
  return context.stbl->chunks.Parse(box, false);
}
ParseError ParseCo64(BoxReader& box, Context& context, int) {
  context.stbl->haveChunks = true;
  return context.stbl->chunks.Parse(box, true);
}

ParseError BuildDescriptions(StblBoxes& stbl, TrackModel& track) {
  if (!stbl.haveStsd)
    return LogFailure(ParseError::kInvalidData, FourCC("stbl"), "no stsd");
  DescriptionFacts facts;
  facts.sampleSizeIsOne = stbl.haveStsz && stbl.stsz.constantSize == 1;
  for (const auto& [start, size] : stbl.entries) {
    std::vector<uint8_t> description;
    SoundFrameModel model;
    if (ParseError e =
            BuildDescription(track.handlerType, start, size, facts, &description, &model);
        e != ParseError::kNone) {
      return e;
    }
    track.descriptions.push_back(std::move(description));
    stbl.frameModels.push_back(model);
  }
  stbl.entries.clear();  // they point into the movie box's bytes
  return ParseError::kNone;
}

ParseError BuildSamples(StblBoxes& stbl, TrackModel& track, int64_t fileSize) {
  if (!stbl.haveStsz || stbl.stsz.sampleCount == 0)
    return ParseError::kNone;  // no samples
  if (!stbl.haveStts || !stbl.haveStsc || !stbl.haveChunks) {
    return LogFailure(ParseError::kInvalidData, FourCC("stbl"), "a table is missing");
  }
  return track.table.Build(
      std::move(stbl.stts), std::move(stbl.ctts), stbl.stss ? &*stbl.stss : nullptr,
      std::move(stbl.stsc), std::move(stbl.stsz), std::move(stbl.chunks),
      std::move(stbl.frameModels), static_cast<uint32_t>(track.descriptions.size()), fileSize);
}

ParseError ParseStbl(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {
      {FourCC("stsd"), ParseStsd}, {FourCC("stts"), ParseStts}, {FourCC("ctts"), ParseCtts},
      {FourCC("stss"), ParseStss}, {FourCC("stsc"), ParseStsc}, {FourCC("stsz"), ParseStsz},
      {FourCC("stz2"), ParseStz2}, {FourCC("stco"), ParseStco}, {FourCC("co64"), ParseCo64}};
  StblBoxes stbl;
  context.stbl = &stbl;
  ParseError e =
      ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("stbl"));
  if (e == ParseError::kNone)
    e = BuildDescriptions(stbl, *context.track);
  if (e == ParseError::kNone && context.fragmented) {
    context.deferred.resize(context.movie->tracks.size());
    context.deferred.back() = std::make_unique<StblBoxes>(std::move(stbl));
  } else if (e == ParseError::kNone) {
    e = BuildSamples(stbl, *context.track, context.fileSize);
  }
  context.stbl = nullptr;
  return e;
}

// A handler type that names neither video nor sound (a damaged 'hdlr') is taken from the
// media header box, which only video ('vmhd') and sound ('smhd') media have, so that the
// sample descriptions are read as what they are.
void TakeMediaKindFromHeader(BoxReader box, TrackModel& track) {
  if (track.handlerType == FourCC("vide") || track.handlerType == FourCC("soun"))
    return;
  uint32_t kind = 0;
  static_cast<void>(box.ForEachChild([&kind](const BoxHeader& header, BoxReader&) {
    if (kind == 0 && header.type == FourCC("vmhd"))
      kind = FourCC("vide");
    if (kind == 0 && header.type == FourCC("smhd"))
      kind = FourCC("soun");
    return ParseError::kNone;
  }));
  if (kind != 0) {
    track.handlerType = kind;
    static_cast<void>(LogFailure(ParseError::kInvalidData, FourCC("hdlr"),
                                 "unknown handler type; the media header's kind is used"));
  }
}

ParseError ParseMinf(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {{FourCC("stbl"), ParseStbl}};
  TakeMediaKindFromHeader(box, *context.track);
  return ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("minf"));
}

// 'mdia' is read in two passes: the handler type must be known before the sample
// descriptions are built, and writers do not all put 'hdlr' before 'minf'.
ParseError ParseMdia(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHeaders[] = {{FourCC("mdhd"), ParseMdhd}, {FourCC("hdlr"), ParseHdlr}};
  static constexpr Handler kMedia[] = {{FourCC("minf"), ParseMinf}};
  BoxReader second = box;
  if (ParseError e =
          ParseChildren(box, context, depth, kHeaders, std::size(kHeaders), FourCC("mdia"));
      e != ParseError::kNone) {
    return e;
  }
  if (context.track->timeScale == 0)
    return LogFailure(ParseError::kInvalidData, FourCC("mdia"), "no mdhd");
  return ParseChildren(second, context, depth, kMedia, std::size(kMedia), FourCC("mdia"));
}

// A track whose boxes are broken stays in the movie without samples, so that the other
// tracks keep their order and play.
ParseError ParseTrak(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {
      {FourCC("tkhd"), ParseTkhd}, {FourCC("edts"), ParseEdts}, {FourCC("mdia"), ParseMdia}};
  if (context.movie->tracks.size() >= kMaxTracks) {
    return LogFailure(ParseError::kUnsupported, FourCC("trak"), "too many tracks");
  }
  context.movie->tracks.emplace_back();
  context.track = &context.movie->tracks.back();
  ParseError e =
      ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("trak"));
  if (e == ParseError::kOutOfMemory)
    return e;
  if (e != ParseError::kNone) {
    if (context.deferred.size() == context.movie->tracks.size())
      context.deferred.back().reset();
    TrackModel& track = *context.track;
    track.tableError = e;
    track.table = SampleTable();  // the descriptions read so far stay: the media keeps its format
  }
  context.track = nullptr;
  return ParseError::kNone;
}

ParseError ParseMoovChildren(BoxReader& box, Context& context, int depth);

// 'cmov': a movie box compressed with zlib ('dcom' names the method, 'cmvd' holds the
// uncompressed size and the data). The size is checked against the limit and against what
// zlib can produce from the bytes given (at most 1032 to 1) before anything is allocated.
ParseError ParseCmov(BoxReader& box, Context& context, int depth) {
  constexpr uint32_t kType = FourCC("cmov");
  constexpr uint64_t kMaxZlibRatio = 1032;
  if (context.insideCompressedMovie)
    return LogFailure(ParseError::kInvalidData, kType, "compressed twice");
  uint32_t method = 0;
  BoxReader data;
  bool haveData = false;
  if (ParseError e = box.ForEachChild([&](const BoxHeader& header, BoxReader& child) {
        if (header.type == FourCC("dcom") && !child.ReadU32(&method))
          return LogFailure(ParseError::kUnexpectedEnd, kType, "dcom cut off");
        if (header.type == FourCC("cmvd")) {
          data = child;
          haveData = true;
        }
        return ParseError::kNone;
      });
      e != ParseError::kNone) {
    return e;
  }
  if (method != FourCC("zlib"))
    return LogFailure(ParseError::kUnsupported, kType, "not zlib");
  uint32_t expanded = 0;
  if (!haveData || !data.ReadU32(&expanded))
    return LogFailure(ParseError::kInvalidData, kType, "no cmvd");
  if (expanded < 8 || expanded > kMaxMovieBoxBytes || expanded > data.Remaining() * kMaxZlibRatio) {
    return LogFailure(ParseError::kInvalidData, kType, "implausible uncompressed size");
  }
  std::vector<uint8_t> movie(expanded);
  uLongf produced = expanded;
  if (uncompress(movie.data(), &produced, data.Current(), static_cast<uLong>(data.Remaining())) !=
      Z_OK) {
    return LogFailure(ParseError::kInvalidData, kType, "zlib data broken");
  }
  BoxReader whole(movie.data(), produced);
  BoxHeader header;
  BoxReader payload;
  if (ParseError e = whole.NextBox(&header, &payload); e != ParseError::kNone)
    return e;
  if (header.type != FourCC("moov"))
    return LogFailure(ParseError::kInvalidData, kType, "not a movie box");
  context.insideCompressedMovie = true;
  ParseError e = ParseMoovChildren(payload, context, depth + 1);
  context.insideCompressedMovie = false;
  return e;
}

// 'mvex': the tracks' defaults for movie fragments.
ParseError ParseTrexChild(BoxReader& box, Context& context, int) {
  if (context.extends.size() >= kMaxTracks)
    return LogFailure(ParseError::kUnsupported, FourCC("trex"), "too many");
  TrackExtends trex;
  if (ParseError e = ParseTrex(box, &trex); e != ParseError::kNone)
    return e;
  context.extends.push_back(trex);
  return ParseError::kNone;
}

ParseError ParseMvex(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {{FourCC("trex"), ParseTrexChild}};
  return ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("mvex"));
}

// Whether the movie box has 'mvex', before its tracks are read: their tables must then wait
// for the fragments.
bool HasMovieExtends(BoxReader box) {
  bool found = false;
  static_cast<void>(box.ForEachChild([&found](const BoxHeader& header, BoxReader&) {
    found = found || header.type == FourCC("mvex");
    return ParseError::kNone;
  }));
  return found;
}

ParseError ParseMoovChildren(BoxReader& box, Context& context, int depth) {
  static constexpr Handler kHandlers[] = {{FourCC("mvhd"), ParseMvhd},
                                          {FourCC("trak"), ParseTrak},
                                          {FourCC("cmov"), ParseCmov},
                                          {FourCC("mvex"), ParseMvex}};
  if (HasMovieExtends(box))
    context.fragmented = true;
  return ParseChildren(box, context, depth, kHandlers, std::size(kHandlers), FourCC("moov"));
}

// The movie box, then (with a file) its fragments, then the tables that waited for them.
ParseError ParseMovieBoxOf(const uint8_t* data, size_t size, int64_t fileSize,
                           const MovieFile* file, bool cut, MovieModel* movie) {
  *movie = MovieModel{};
  Context context;
  context.movie = movie;
  context.fileSize = fileSize;
  context.movieBoxCut = cut;
  BoxReader box(data, size);
  try {
    if (ParseError e = ParseMoovChildren(box, context, kMovieBoxDepth); e != ParseError::kNone)
      return e;
    if (cut && movie->tracks.empty())
      return LogFailure(ParseError::kUnexpectedEnd, FourCC("moov"), "cut off before a track");
    if (!context.fragmented)
      return ParseError::kNone;
    context.deferred.resize(movie->tracks.size());
    std::vector<FragmentTrack> fragmentTracks;
    for (size_t t = 0; t < movie->tracks.size(); ++t) {
      if (context.deferred[t]) {
        const TrackModel& track = movie->tracks[t];
        FragmentTrack fragmentTrack;
        fragmentTrack.trackId = track.trackId;
        fragmentTrack.handlerType = track.handlerType;
        fragmentTrack.descriptionCount = static_cast<uint32_t>(track.descriptions.size());
        fragmentTrack.boxes = context.deferred[t].get();
        fragmentTracks.push_back(fragmentTrack);
      }
    }
    if (file != nullptr && !fragmentTracks.empty())
      ReadMovieFragments(*file, context.extends, fragmentTracks);
    for (size_t t = 0; t < movie->tracks.size(); ++t) {
      if (!context.deferred[t])
        continue;
      TrackModel& track = movie->tracks[t];
      if (ParseError e = BuildSamples(*context.deferred[t], track, fileSize);
          e != ParseError::kNone) {
        if (e == ParseError::kOutOfMemory)
          return e;
        track.tableError = e;
        track.table = SampleTable();
      }
      context.deferred[t].reset();
    }
    return ParseError::kNone;
  } catch (const std::bad_alloc&) {
    return LogFailure(ParseError::kOutOfMemory, FourCC("moov"), "out of memory");
  }
}

}  // namespace

ParseError ParseMovieBox(const uint8_t* data, size_t size, int64_t fileSize, MovieModel* movie) {
  return ParseMovieBoxOf(data, size, fileSize, nullptr, false, movie);
}

ParseError ParseMovie(const MovieFile& file, MovieModel* movie) {
  constexpr uint32_t kMoov = FourCC("moov");
  const int64_t fileSize = file.Size();
  std::optional<ParseError> result;
  WalkTopLevelBoxes(file, kMaxTopLevelBoxes, [&](const BoxHeader& header, int64_t offset) {
    if (header.type != kMoov)
      return true;  // a box cut off by the end of the file ('mdat' of a cut file) ends the walk
    // A movie box that runs past the end of the file (a file cut short, or a size that is
    // too large) is read as far as the file goes.
    const uint64_t left = static_cast<uint64_t>(fileSize - offset);
    const bool cut = header.totalBytes > left;
    const uint64_t size = cut ? left : header.totalBytes;
    if (size > kMaxMovieBoxBytes) {
      result = LogFailure(ParseError::kUnsupported, kMoov, "too large");
      return false;
    }
    std::vector<uint8_t> payload;
    try {
      payload.resize(static_cast<size_t>(size - header.headerBytes));
    } catch (const std::bad_alloc&) {
      result = LogFailure(ParseError::kOutOfMemory, kMoov, "too large");
      return false;
    }
    if (!file.ReadAt(offset + header.headerBytes, payload.data(), payload.size())) {
      result = LogFailure(ParseError::kUnexpectedEnd, kMoov, "read failed");
      return false;
    }
    result = ParseMovieBoxOf(payload.data(), payload.size(), fileSize, &file, cut, movie);
    return false;
  });
  if (result)
    return *result;
  if (ParseDvStream(file, movie))
    return ParseError::kNone;
  return LogFailure(ParseError::kInvalidData, kMoov, "no movie box");
}

}  // namespace qtmovie
