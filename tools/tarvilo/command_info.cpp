// tarvilo info FILE [--json]: what the source filter makes of a movie file. The filter is
// created the platform's way (CoCreateInstance, registering the module beside the program on
// first use), added to a graph and given the file; then every pin is listed with the media
// types it offers. The movie's tracks are listed too, read through QuickTime directly, so
// that a track that got no pin (text, timecode, an unsupported sound format) still shows, and
// each track names the pin that serves it. What the movie toolbox does not carry (brand, tags,
// profiles, aspect ratios, languages, ...) comes from FFmpeg's reading (movie_probe.h). The
// JSON uses ffprobe's names and notations where the two have the same thing.
#include "command_info.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "graph/graph_api.h"
#include "host_text.h"
#include "movie_probe.h"
#include "platform/com_ptr.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "source_filter.h"
#include "tarvilo/class_ids.h"
#include "track_list.h"

namespace tarvilo {
namespace {

using nlohmann::json;

// A GUID in braces takes 38 characters, so 40 leaves room for the terminator. The zeroed buffer
// makes the result an empty string should the conversion write nothing.
std::string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return Narrow(text);
}

std::string OSTypeText(OSType type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((type >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// The table goes first because the RGB subtypes have GUIDs of their own that carry no readable
// code, and PCM would otherwise come out as "wave format 0x0001". What neither the table nor the
// shared-base test below recognises is shown as a plain GUID.
std::string SubtypeName(const GUID& subtype) {
  struct Named {
    const GUID* guid;
    const char* name;
  };
  static const Named kNames[] = {
      {&MEDIASUBTYPE_YUY2, "YUY2"},     {&MEDIASUBTYPE_YV12, "YV12"},
      {&MEDIASUBTYPE_RGB24, "RGB24"},   {&MEDIASUBTYPE_RGB32, "RGB32"},
      {&MEDIASUBTYPE_RGB565, "RGB565"}, {&MEDIASUBTYPE_RGB555, "RGB555"},
      {&MEDIASUBTYPE_PCM, "PCM"},
  };
  for (const Named& named : kNames) {
    if (*named.guid == subtype) {
      return named.name;
    }
  }
  // The subtypes made from a FOURCC or a wave format tag share the last three fields.
  const GUID base = MEDIASUBTYPE_PCM;
  if (subtype.Data2 == base.Data2 && subtype.Data3 == base.Data3 &&
      std::memcmp(subtype.Data4, base.Data4, sizeof base.Data4) == 0) {
    char text[32];
    // A wave format tag has 16 bits, so a Data1 up to 0xFFFF is taken for a tag; four printable
    // characters always make a larger number.
    if (subtype.Data1 <= 0xFFFF) {
      std::snprintf(text, sizeof text, "wave format 0x%04X", static_cast<unsigned>(subtype.Data1));
      return text;
    }
    std::string fourcc;
    // A FOURCC keeps its first character in the lowest byte, the reverse of OSTypeText: 0x31637661
    // reads "avc1" here.
    for (int shift = 0; shift < 32; shift += 8) {
      const char c = static_cast<char>((subtype.Data1 >> shift) & 0xFF);
      fourcc += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return fourcc;
  }
  return GuidText(subtype);
}

std::string MajorName(const GUID& major) {
  if (major == MEDIATYPE_Video) {
    return "video";
  }
  if (major == MEDIATYPE_Audio) {
    return "audio";
  }
  return GuidText(major);
}

// Frees a type that an enumerator's Next handed over. The format block and the pUnk reference
// belong to the structure, so they go before it; afterwards the caller's pointer is stale. Null is
// accepted.
void DeleteOfferedType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    return;
  }
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) {
    type->pUnk->Release();
  }
  CoTaskMemFree(type);
}

// There are ten million 100-ns units in a second: 25000000 gives 2.5.
double Seconds(int64_t units100ns) {
  return static_cast<double>(units100ns) / 1e7;
}

// `accepted`: whether the pin takes the type it offers (a colour space switched off on the
// property page is offered, and refused).
json DescribeType(const AM_MEDIA_TYPE& type, bool accepted) {
  json out = {{"major_type", MajorName(type.majortype)}, {"subtype", SubtypeName(type.subtype)}};
  // The format block is read only when its GUID and its size both fit the structure; otherwise the
  // result has just the general fields. It is copied out because pbFormat is a plain byte pointer
  // with no promise of alignment.
  if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    // Widened before the sign is turned, since the lowest 32-bit height has no positive
    // counterpart in 32 bits.
    const int64_t height = info.bmiHeader.biHeight;
    out["width"] = info.bmiHeader.biWidth;
    out["height"] = height < 0 ? -height : height;
    // RGB with a negative height is top-down; YUV is always top-down.
    out["top_down"] =
        height < 0 || type.subtype == MEDIASUBTYPE_YUY2 || type.subtype == MEDIASUBTYPE_YV12;
    out["bit_count"] = info.bmiHeader.biBitCount;
    out["image_size"] = info.bmiHeader.biSizeImage;
    // Left out when the pin gives no picture time, so that PrintText neither shows a rate nor
    // divides by zero.
    if (info.AvgTimePerFrame > 0) {
      out["avg_time_per_frame"] = info.AvgTimePerFrame;  // 100-ns units
    }
  } else if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr &&
             type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    out["format_tag"] = wave.wFormatTag;
    out["sample_rate"] = wave.nSamplesPerSec;
    out["channels"] = wave.nChannels;
    out["bits_per_sample"] = wave.wBitsPerSample;
    out["block_align"] = wave.nBlockAlign;
  }
  // lSampleSize counts only for fixed-size samples; 0 stands for samples of varying size.
  out["sample_size"] = type.bFixedSizeSamples ? type.lSampleSize : 0;
  out["enabled"] = accepted;
  return out;
}

// A query that fails leaves its keys out, and PrintText has fallbacks for those. "media_types" is
// set in any case, if only to an empty array, because PrintText and MatchPinsToTracks index it
// without asking.
json DescribePin(IPin* pin) {
  json out;
  PIN_INFO info = {};
  if (SUCCEEDED(pin->QueryPinInfo(&info))) {
    out["name"] = Narrow(info.achName);
    // QueryPinInfo adds a reference to the filter it names. Without this release the filter would
    // be kept alive after RunInfo lets go of it.
    if (info.pFilter != nullptr) {
      info.pFilter->Release();
    }
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(pin->QueryId(&id))) {
    out["id"] = Narrow(id);
    // The id string was allocated for the caller, who has to free it.
    CoTaskMemFree(id);
  }
  ComPtr<IMediaSeeking> seeking;
  LONGLONG duration = 0;
  if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, seeking.OutVoid())) &&
      SUCCEEDED(seeking->GetDuration(&duration))) {
    out["duration"] = Seconds(duration);
    out["duration_100ns"] = duration;
  }
  json types = json::array();
  ComPtr<IEnumMediaTypes> offered;
  if (SUCCEEDED(pin->EnumMediaTypes(offered.Out())) && offered.Get() != nullptr) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    // A bound, in case a pin's enumerator never ends.
    for (int i = 0; i < 64 && offered->Next(1, &type, &fetched) == S_OK && fetched == 1; ++i) {
      // QueryAccept must be compared with S_OK: a refusal may be S_FALSE, which SUCCEEDED would
      // count as a yes. The type is described and tested before it is freed below.
      types.push_back(DescribeType(*type, pin->QueryAccept(type) == S_OK));
      DeleteOfferedType(type);
      type = nullptr;
    }
  }
  out["media_types"] = types;
  return out;
}

// One track as QuickTime reads it, with ffprobe's names.
json DescribeTrack(Movie movie, int32_t index) {
  // QuickTime counts tracks from 1, and "index" keeps that count; MatchPinsToTracks relies on it
  // when it turns a track number into an array position.
  Media media = GetTrackMedia(GetMovieIndTrack(movie, index));
  OSType handler = 0;
  if (media != nullptr) {
    GetMediaHandlerDescription(media, &handler, nullptr, nullptr);
  }
  json track = {{"index", index},
                {"handler_type", OSTypeText(handler)},
                {"codec_type", handler == VideoMediaType   ? "video"
                               : handler == SoundMediaType ? "audio"
                                                           : "other"}};
  if (media == nullptr) {
    return track;
  }
  const TimeScale scale = GetMediaTimeScale(media);
  const TimeValue64 duration = GetMediaDecodeDuration(media);
  const int32_t samples = GetMediaSampleCount(media);
  track["time_base"] = "1/" + std::to_string(scale);
  track["duration_ts"] = duration;
  track["nb_frames"] = samples;
  if (scale > 0) {
    track["duration"] = static_cast<double>(duration) / scale;
    // The product is taken in 64 bits: 108000 samples at a scale of 30000 already make 3240000000,
    // past a signed 32-bit number. An empty track gets no rate, which also keeps 0 out of the
    // denominator.
    if (handler == VideoMediaType && duration > 0 && samples > 0) {
      // Pictures per second over the whole track: exactly 30000/1001 for 1001 units a
      // picture at 30000 a second.
      track["avg_frame_rate"] = Fraction(int64_t{samples} * scale, duration);
    }
  }
  // Starts empty; QuickTime resizes the handle to fit the description it copies in. Only the first
  // description is read, so a track whose format changes midway is shown by its first one.
  Handle description = NewHandle(0);
  if (description == nullptr) {
    return track;
  }
  GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(description));
  const Size bytes = GetHandleSize(description);
  // The size decides what may be read: each structure is copied only if the handle holds all of
  // it, and a handle left empty adds no fields.
  if (bytes >= static_cast<Size>(sizeof(SampleDescription))) {
    SampleDescription head;
    std::memcpy(&head, *description, sizeof head);
    track["codec_tag_string"] = OSTypeText(head.dataFormat);
  }
  if (handler == VideoMediaType && bytes >= static_cast<Size>(sizeof(ImageDescription))) {
    ImageDescription image;
    std::memcpy(&image, *description, sizeof image);
    track["width"] = image.width;
    track["height"] = image.height;
    track["depth"] = image.depth;
  } else if (handler == SoundMediaType && bytes >= static_cast<Size>(sizeof(SoundDescription))) {
    SoundDescription sound;
    std::memcpy(&sound, *description, sizeof sound);
    // Version 2 uses a longer layout, so both the version and the size must fit before the wider
    // structure is read.
    if (sound.version == 2 && bytes >= static_cast<Size>(sizeof(SoundDescriptionV2))) {
      // Any rate and channel count; the version-0 fields hold placeholders.
      SoundDescriptionV2 wide;
      std::memcpy(&wide, *description, sizeof wide);
      // The bounds keep the conversion to an integer defined, and a NaN fails them too. A rate
      // outside them is left out, which lets AddProbe supply one.
      if (wide.audioSampleRate > 0 && wide.audioSampleRate < 1e9) {
        track["sample_rate"] = static_cast<int64_t>(wide.audioSampleRate);
      }
      track["channels"] = wide.numAudioChannels;
      track["bits_per_sample"] = wide.constBitsPerChannel;
    } else {
      // The shift drops the fraction: 0xAC440000 gives 44100.
      track["sample_rate"] = sound.sampleRate >> 16;  // 16.16 fixed point
      track["channels"] = sound.numChannels;
      track["bits_per_sample"] = sound.sampleSize;
    }
  }
  DisposeHandle(description);
  return track;
}

// The movie as QuickTime reads it: its duration and tracks. Empty when QuickTime or the file
// cannot be opened; the filter's own result tells why.
void DescribeMovie(const std::string& path, json* format, json* tracks) {
  WithMovie(path, [&](Movie movie) {
    const TimeScale scale = GetMovieTimeScale(movie);
    if (scale > 0) {
      (*format)["duration"] = static_cast<double>(GetMovieDuration(movie)) / scale;
    }
    const int32_t count = GetMovieTrackCount(movie);
    (*format)["nb_tracks"] = count;
    // Tracks are appended in QuickTime's order without gaps, so track N sits at array position N -
    // 1. AddProbe and MatchPinsToTracks both depend on this.
    for (int32_t index = 1; index <= count; ++index) {
      tracks->push_back(DescribeTrack(movie, index));
    }
  });
}

// FFmpeg's reading beside ours: per track only what QuickTime does not say, and only when
// both see the same tracks in the same order.
void AddProbe(const MovieProbe& probe, json* format, json* tracks) {
  // What is already in the format object wins, such as the size and the bit rate that RunInfo
  // worked out; only missing keys are taken over.
  for (const auto& [key, value] : probe.format.items()) {
    if (!format->contains(key)) {
      (*format)[key] = value;
    }
  }
  // With differing counts a position no longer says which stream belongs to which track, so no
  // track is touched. The format values above have been merged by then.
  if (probe.streams.size() != tracks->size()) {
    return;
  }
  for (size_t i = 0; i < tracks->size(); ++i) {
    json& track = (*tracks)[i];
    const json& stream = probe.streams[i];
    // A second check on the pairing: equal counts may still hide a different order. A pair that
    // disagrees on its kind is skipped and the others still merge.
    if (stream.value("codec_type", "") != track.value("codec_type", "")) {
      continue;
    }
    for (const auto& [key, value] : stream.items()) {
      if (key != "index" && !track.contains(key)) {
        track[key] = value;
      }
    }
  }
}

// Each pin's track (as TrackMatcher finds it) and each track's pin; a video track also gets
// the size its pin delivers pictures at, its display size.
void MatchPinsToTracks(const std::string& path, IBaseFilter* filter, json* pins, json* tracks) {
  TrackMatcher matcher(ListTracks(path));
  ComPtr<IEnumPins> all;
  if (FAILED(filter->EnumPins(all.Out())) || all.Get() == nullptr) {
    return;
  }
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Walks the described pins beside a fresh enumeration of the same filter, so both must be in the
  // same order. If the enumerator ends early, the remaining pins stay without a track.
  for (json& described : *pins) {
    if (all->Next(1, &pin, &fetched) != S_OK || fetched != 1) {
      return;
    }
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* first = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(types.Out())) && types.Get() != nullptr &&
        types->Next(1, &first, &fetched) == S_OK && fetched == 1 && first != nullptr) {
      // Read before the type is freed two lines down. Only the first type a pin offers is used to
      // find its track.
      const bool video = first->majortype == MEDIATYPE_Video;
      const int number = matcher.Next(video, *first);
      DeleteOfferedType(first);
      // Track numbers start at 1. A number outside the array, as for a pin without a match, links
      // nothing, and PrintText then shows "(no pin)" for a track left so.
      if (number >= 1 && static_cast<size_t>(number) <= tracks->size()) {
        json& track = (*tracks)[static_cast<size_t>(number) - 1];
        track["pin"] = described.value("id", "");
        described["track"] = number;
        if (video && !described["media_types"].empty()) {
          track["display_width"] = described["media_types"][0].value("width", 0);
          track["display_height"] = described["media_types"][0].value("height", 0);
        }
      }
    }
    pin->Release();
  }
}

// Floating-point values get three decimals (2.5 becomes "2.500") and strings lose their JSON
// quotes; everything else is printed as JSON writes it, so whole numbers stay whole.
std::string Text(const json& value) {
  if (value.is_number_float()) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value.get<double>());
    return text;
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Each value the object has, in the order given, put in place of the "%s" of its pattern.
std::string Figures(const json& object,
                    std::initializer_list<std::pair<const char*, const char*>> shown) {
  std::string text;
  for (const auto& [key, format] : shown) {
    // A missing key adds nothing, not even its label. Width 1920 and height 1080 with the patterns
    // "  %s" and "x%s" give "  1920x1080". Every pattern must contain "%s", or replace throws; the
    // value goes in as plain text, so a percent sign in it is harmless.
    if (object.contains(key)) {
      std::string piece = format;
      piece.replace(piece.find("%s"), 2, Text(object[key]));
      text += piece;
    }
  }
  return text;
}

// Needs a report with "format" (including "filename"), "tracks" and "pins", since a const JSON
// object must not be indexed by an absent key. RunInfo creates all three even when the lists are
// empty.
void PrintText(const json& report) {
  const json& format = report["format"];
  std::printf("%s\n", format["filename"].get<std::string>().c_str());
  std::printf("  %s\n", Figures(format, {{"major_brand", "brand '%s'"},
                                         {"compatible_brands", " (compatible: %s)"},
                                         {"size", "  %s bytes"},
                                         {"duration", "  %s s"},
                                         {"bit_rate", "  %s bit/s"},
                                         {"creation_time", "  created %s"}})
                            .c_str());
  if (format.contains("tags")) {
    for (const auto& [key, value] : format["tags"].items()) {
      std::printf("  %s: %s\n", key.c_str(), Text(value).c_str());
    }
  }
  std::printf("Tracks:\n");
  for (const json& track : report["tracks"]) {
    std::string line = Figures(track, {{"index", "  %s"},
                                       {"handler_type", "  %s"},
                                       {"codec_tag_string", "  '%s'"},
                                       {"codec_name", "  %s"},
                                       {"profile", " (%s)"},
                                       {"level", " level %s"},
                                       {"pix_fmt", "  %s"},
                                       {"bits_per_raw_sample", " %s bits"},
                                       {"width", "  %s"},
                                       {"height", "x%s"},
                                       {"display_width", " shown %s"},
                                       {"display_height", "x%s"},
                                       {"sample_aspect_ratio", "  SAR %s"},
                                       {"display_aspect_ratio", " DAR %s"},
                                       {"field_order", "  %s"},
                                       {"avg_frame_rate", "  %s fps"},
                                       {"sample_rate", "  %s Hz"},
                                       {"channels", "  %s channels"},
                                       {"channel_layout", " (%s)"},
                                       {"bit_rate", "  %s bit/s"},
                                       {"language", "  %s"},
                                       {"duration", "  %s s"},
                                       {"nb_frames", "  %s samples"}});
    line += track.contains("pin") ? "  -> pin " + Text(track["pin"]) : "  (no pin)";
    std::printf("%s\n", line.c_str());
  }
  std::printf("Pins:%s\n", report["pins"].empty() ? " none" : "");
  for (const json& pin : report["pins"]) {
    std::printf("  %s \"%s\"%s\n", pin.value("id", "?").c_str(), pin.value("name", "").c_str(),
                Figures(pin, {{"duration", "  %s s"}, {"track", "  (track %s)"}}).c_str());
    if (pin["media_types"].empty()) {
      std::printf("      (offers no media type)\n");
    }
    for (const json& type : pin["media_types"]) {
      std::string line = "      " + Text(type["major_type"]) + " " + Text(type["subtype"]);
      // DescribeType sets width, height and bit_count together, so one test covers all three. The
      // height is already positive there, which leaves "bottom-up" as the only sign of the row
      // order.
      if (type.contains("width")) {
        line += "  " + Text(type["width"]) + "x" + Text(type["height"]) +
                (type.value("top_down", true) ? "" : " bottom-up") + "  " +
                Text(type["bit_count"]) + " bits";
      }
      // 400000 units a picture give 25.000 fps, 333667 give 29.970.
      if (type.value("avg_time_per_frame", 0) > 0) {
        line += "  " + Text(1e7 / type["avg_time_per_frame"].get<double>()) + " fps";
      }
      // Only audio types have these keys, so a video line gains nothing here.
      line += Figures(type, {{"sample_rate", "  %s Hz"},
                             {"channels", "  %s channels"},
                             {"bits_per_sample", "  %s bits"}});
      if (!type.value("enabled", true)) {
        line += "  (switched off: see tarvilo configure)";
      }
      std::printf("%s\n", line.c_str());
    }
  }
}

}  // namespace

// Returns the process exit code; errors are one line on stderr.
int RunInfo(const std::string& file, bool asJson) {
  std::error_code failed;
  // With the error code passed in, a path that cannot be examined gives false instead of an
  // exception. Directories are refused by the same message.
  if (!std::filesystem::is_regular_file(file, failed)) {
    return Fail("info", file + ": no such file");
  }
  // The filter, QuickTime and the FFmpeg reading all get this one absolute path, and the report
  // shows it; error messages keep the name as it was typed.
  const std::string path = std::filesystem::absolute(file, failed).string();
  const HRESULT comStarted = CoInitialize(nullptr);
  int exitCode = 1;
  {
    // This block ends before CoUninitialize so that the COM pointers declared in it are released
    // while COM is still running.
    std::string error;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> filter;
    ComPtr<IFileSourceFilter> source;
    HRESULT result = TarviloCreateFilterGraph(graph.Out());
    if (FAILED(result)) {
      error = "cannot create a filter graph: " + HexResult(result);
    } else if (SUCCEEDED(CreateSourceFilter(filter.Out(), &error))) {
      result = graph->AddFilter(filter.Get(), OLESTR("Quelmar Tarvilo"));
      if (FAILED(result)) {
        error = "cannot add the source filter to the graph: " + HexResult(result);
      } else if (FAILED(result = filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid()))) {
        error = "the source filter has no IFileSourceFilter: " + HexResult(result);
      } else {
        WideString wide;
        if (FileNameForFilter(path, &wide, &error)) {
          result = source->Load(wide.c_str(), nullptr);
          // S_FALSE passes for success with FAILED, so it has to be named here to count as a
          // failed load.
          if (FAILED(result) || result == S_FALSE) {
            error = LoadFailure(result);
          }
        }
      }
    }
    // An empty error text is the only sign that every step above succeeded. The helpers that are
    // handed &error therefore have to fill it when they fail, or the code below would use a filter
    // that is null or has no file.
    if (error.empty()) {
      json format = {{"filename", path}};
      std::error_code sizeFailed;
      const auto bytes = std::filesystem::file_size(path, sizeFailed);
      if (!sizeFailed) {
        format["size"] = bytes;
      }
      json tracks = json::array();
      // The order matters: this supplies the duration that the bit rate needs, and AddProbe comes
      // after both so that it fills only the gaps.
      DescribeMovie(path, &format, &tracks);
      // 5000000 bytes over 20 s make 2000000 bit/s. This is the rate of the whole file, headers
      // included. Without a size or a positive duration it is left for AddProbe to supply.
      if (!sizeFailed && format.value("duration", 0.0) > 0) {
        format["bit_rate"] =
            static_cast<int64_t>(static_cast<double>(bytes) * 8 / format["duration"].get<double>());
      }
      AddProbe(ProbeMovie(path), &format, &tracks);
      json report = {{"format", format}, {"tracks", tracks}, {"pins", json::array()}};
      ComPtr<IEnumPins> pins;
      if (SUCCEEDED(filter->EnumPins(pins.Out())) && pins.Get() != nullptr) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
          report["pins"].push_back(DescribePin(pin));
          pin->Release();
        }
      }
      // Has to follow the loop above, because it matches the finished pin list entry by entry.
      MatchPinsToTracks(path, filter.Get(), &report["pins"], &report["tracks"]);
      if (asJson) {
        // The replace handler turns bytes that are not valid UTF-8, as a file name may hold, into
        // replacement characters; the default would throw.
        std::printf("%s\n", report.dump(2, ' ', false, json::error_handler_t::replace).c_str());
      } else {
        PrintText(report);
      }
      exitCode = 0;
    } else {
      Fail("info", file + ": " + error);
    }
    // Reached after failures too, hence the null checks. The filter leaves the graph while both
    // pointers are still held.
    if (filter.Get() != nullptr && graph.Get() != nullptr) {
      graph->RemoveFilter(filter.Get());
    }
  }
  // Only a CoInitialize that succeeded, S_FALSE included, may be balanced by this call.
  if (SUCCEEDED(comStarted)) {
    CoUninitialize();
  }
  return exitCode;
}

Subcommand AddInfoCommand(CLI::App& program) {
  struct Options {
    std::string file;
    bool json = false;
  };
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The returned lambda shares ownership, so the Subcommand must be kept until parsing
  // is done and the command has run.
  auto options = std::make_shared<Options>();
  CLI::App* command = program.add_subcommand(
      "info", "Show the pins the source filter makes for a movie, their media types and tracks");
  command->add_option("FILE", options->file, "the movie file")->required();
  command->add_flag("--json", options->json, "print the report as JSON");
  return {command, [options] { return RunInfo(options->file, options->json); }};
}

}  // namespace tarvilo
