// tarvilo info FILE [--json]: what the source filter makes of a movie file. The filter is
// created the platform's way (CoCreateInstance, registering the module beside the program on
// first use), added to a graph and given the file; then every pin is listed with the media
// types it offers. The movie's tracks are listed too, read through QuickTime directly, so
// that a track that got no pin (text, timecode, an unsupported sound format) still shows.
#include "command_info.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "filter/guids.h"
#include "graph/graph_api.h"
#include "host_text.h"
#include "platform/com_ptr.h"
#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "platform/win32.h"
#include "source_filter.h"

namespace tarvilo {
namespace {

using nlohmann::json;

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
    if (subtype.Data1 <= 0xFFFF) {
      std::snprintf(text, sizeof text, "wave format 0x%04X", static_cast<unsigned>(subtype.Data1));
      return text;
    }
    std::string fourcc;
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

double Seconds(int64_t units100ns) {
  return static_cast<double>(units100ns) / 1e7;
}

json DescribeType(const AM_MEDIA_TYPE& type) {
  json out = {{"major", MajorName(type.majortype)}, {"subtype", SubtypeName(type.subtype)}};
  if (type.formattype == FORMAT_VideoInfo && type.pbFormat != nullptr &&
      type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER info;
    std::memcpy(&info, type.pbFormat, sizeof info);
    out["width"] = info.bmiHeader.biWidth;
    out["height"] = info.bmiHeader.biHeight;
    out["bitCount"] = info.bmiHeader.biBitCount;
    out["imageBytes"] = info.bmiHeader.biSizeImage;
    if (info.AvgTimePerFrame > 0) {
      out["framesPerSecond"] = 1e7 / static_cast<double>(info.AvgTimePerFrame);
    }
  } else if (type.formattype == FORMAT_WaveFormatEx && type.pbFormat != nullptr &&
             type.cbFormat >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wave;
    std::memcpy(&wave, type.pbFormat, sizeof wave);
    out["formatTag"] = wave.wFormatTag;
    out["sampleRate"] = wave.nSamplesPerSec;
    out["channels"] = wave.nChannels;
    out["bitsPerSample"] = wave.wBitsPerSample;
    out["blockAlign"] = wave.nBlockAlign;
  }
  out["sampleSize"] = type.bFixedSizeSamples ? type.lSampleSize : 0;
  return out;
}

json DescribePin(IPin* pin) {
  json out;
  PIN_INFO info = {};
  if (SUCCEEDED(pin->QueryPinInfo(&info))) {
    out["name"] = Narrow(info.achName);
    if (info.pFilter != nullptr) {
      info.pFilter->Release();
    }
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(pin->QueryId(&id))) {
    out["id"] = Narrow(id);
    CoTaskMemFree(id);
  }
  ComPtr<IMediaSeeking> seeking;
  LONGLONG duration = 0;
  if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, seeking.OutVoid())) &&
      SUCCEEDED(seeking->GetDuration(&duration))) {
    out["durationSeconds"] = Seconds(duration);
  }
  json types = json::array();
  ComPtr<IEnumMediaTypes> offered;
  if (SUCCEEDED(pin->EnumMediaTypes(offered.Out())) && offered.Get() != nullptr) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    // A bound, in case a pin's enumerator never ends.
    for (int i = 0; i < 64 && offered->Next(1, &type, &fetched) == S_OK && fetched == 1; ++i) {
      types.push_back(DescribeType(*type));
      DeleteOfferedType(type);
      type = nullptr;
    }
  }
  out["mediaTypes"] = types;
  return out;
}

// The tracks as QuickTime reads them. Empty when QuickTime or the file cannot be opened;
// the filter's own result tells why.
json DescribeTracks(const std::string& path) {
  json tracks = json::array();
  if (InitializeQTML(0) != noErr) {
    return tracks;
  }
  if (EnterMovies() == noErr) {
    int16_t fileRef = 0;
    if (OpenMovieFileFromPath(path.c_str(), &fileRef, fsRdPerm) == noErr) {
      Movie movie = nullptr;
      const OSErr created =
          NewMovieFromFile(&movie, fileRef, nullptr, nullptr, newMovieActive, nullptr);
      CloseMovieFile(fileRef);
      if (created == noErr && movie != nullptr) {
        const int32_t count = GetMovieTrackCount(movie);
        for (int32_t index = 1; index <= count; ++index) {
          Media media = GetTrackMedia(GetMovieIndTrack(movie, index));
          OSType handler = 0;
          if (media != nullptr) {
            GetMediaHandlerDescription(media, &handler, nullptr, nullptr);
          }
          json track = {{"index", index}, {"type", OSTypeText(handler)}};
          if (media != nullptr) {
            const TimeScale scale = GetMediaTimeScale(media);
            track["timeScale"] = scale;
            track["duration"] = GetMediaDuration(media);
            track["samples"] = GetMediaSampleCount(media);
            if (scale > 0) {
              track["durationSeconds"] = static_cast<double>(GetMediaDuration(media)) / scale;
            }
            Handle description = NewHandle(0);
            if (description != nullptr) {
              GetMediaSampleDescription(media, 1,
                                        reinterpret_cast<SampleDescriptionHandle>(description));
              if (GetHandleSize(description) >= static_cast<Size>(sizeof(SampleDescription))) {
                SampleDescription head;
                std::memcpy(&head, *description, sizeof head);
                track["format"] = OSTypeText(head.dataFormat);
              }
              DisposeHandle(description);
            }
          }
          tracks.push_back(track);
        }
      }
      if (movie != nullptr) {
        DisposeMovie(movie);
      }
    }
    ExitMovies();
  }
  TerminateQTML();
  return tracks;
}

void PrintText(const json& report) {
  std::printf("%s\n", report["file"].get<std::string>().c_str());
  std::printf("Tracks:\n");
  for (const json& track : report["tracks"]) {
    std::printf("  %d  %s", track["index"].get<int>(), track["type"].get<std::string>().c_str());
    if (track.contains("format")) {
      std::printf("  '%s'", track["format"].get<std::string>().c_str());
    }
    if (track.contains("durationSeconds")) {
      std::printf("  %.3f s", track["durationSeconds"].get<double>());
    }
    if (track.contains("samples")) {
      std::printf("  %d samples", track["samples"].get<int>());
    }
    std::printf("\n");
  }
  std::printf("Pins:%s\n", report["pins"].empty() ? " none" : "");
  for (const json& pin : report["pins"]) {
    std::printf("  %s \"%s\"", pin.value("id", "?").c_str(), pin.value("name", "").c_str());
    if (pin.contains("durationSeconds")) {
      std::printf("  %.3f s", pin["durationSeconds"].get<double>());
    }
    std::printf("\n");
    if (pin["mediaTypes"].empty()) {
      std::printf("      (offers no media type)\n");
    }
    for (const json& type : pin["mediaTypes"]) {
      std::printf("      %s %s", type["major"].get<std::string>().c_str(),
                  type["subtype"].get<std::string>().c_str());
      if (type.contains("width")) {
        // A negative height is a top-down picture; RGB is bottom-up otherwise.
        const int height = type["height"].get<int>();
        std::printf("  %dx%d%s  %d bits", type["width"].get<int>(), height < 0 ? -height : height,
                    height < 0 ? " top-down" : "", type["bitCount"].get<int>());
        if (type.contains("framesPerSecond")) {
          std::printf("  %.3f fps", type["framesPerSecond"].get<double>());
        }
      }
      if (type.contains("sampleRate")) {
        std::printf("  %u Hz  %d channels  %d bits", type["sampleRate"].get<unsigned>(),
                    type["channels"].get<int>(), type["bitsPerSample"].get<int>());
      }
      std::printf("\n");
    }
  }
}

}  // namespace

// Returns the process exit code; errors are one line on stderr.
int RunInfo(const std::string& file, bool asJson) {
  std::error_code failed;
  if (!std::filesystem::is_regular_file(file, failed)) {
    return Fail("info", file + ": no such file");
  }
  const std::string path = std::filesystem::absolute(file, failed).string();
  const HRESULT comStarted = CoInitialize(nullptr);
  int exitCode = 1;
  {
    std::string error;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> filter;
    ComPtr<IFileSourceFilter> source;
    HRESULT result = TarviloCreateFilterGraph(graph.Out());
    if (FAILED(result)) {
      error = "cannot create a filter graph: " + HexResult(result);
    } else if (SUCCEEDED(CreateSourceFilter(filter.Out(), &error))) {
      result = graph->AddFilter(filter.Get(), u"Quelmar Tarvilo");
      if (FAILED(result)) {
        error = "cannot add the source filter to the graph: " + HexResult(result);
      } else if (FAILED(result = filter->QueryInterface(IID_IFileSourceFilter, source.OutVoid()))) {
        error = "the source filter has no IFileSourceFilter: " + HexResult(result);
      } else {
        std::u16string wide;
        if (FileNameForFilter(path, &wide, &error)) {
          result = source->Load(wide.c_str(), nullptr);
          if (FAILED(result) || result == S_FALSE) {
            error = LoadFailure(result);
          }
        }
      }
    }
    if (error.empty()) {
      json report = {{"file", path}, {"tracks", DescribeTracks(path)}, {"pins", json::array()}};
      ComPtr<IEnumPins> pins;
      if (SUCCEEDED(filter->EnumPins(pins.Out())) && pins.Get() != nullptr) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        while (pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
          report["pins"].push_back(DescribePin(pin));
          pin->Release();
        }
      }
      if (asJson) {
        std::printf("%s\n", report.dump(2, ' ', false, json::error_handler_t::replace).c_str());
      } else {
        PrintText(report);
      }
      exitCode = 0;
    } else {
      Fail("info", file + ": " + error);
    }
    if (filter.Get() != nullptr && graph.Get() != nullptr) {
      graph->RemoveFilter(filter.Get());
    }
  }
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
  auto options = std::make_shared<Options>();
  CLI::App* command = program.add_subcommand(
      "info", "Show the pins the source filter makes for a movie, their media types and tracks");
  command->add_option("FILE", options->file, "the movie file")->required();
  command->add_flag("--json", options->json, "print the report as JSON");
  return {command, [options] { return RunInfo(options->file, options->json); }};
}

}  // namespace tarvilo
