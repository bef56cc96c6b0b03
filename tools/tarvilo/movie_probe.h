// What the movie toolbox does not carry, as FFmpeg's demuxer and decoders read it: the brand,
// creation time and tags of a file; per stream the codec's name, profile and level, pixel
// format and depth, aspect ratios, field order, bit rate, language and channel layout.
// Names and notations are ffprobe's (snake_case, rationals as "30000/1001" and "10:11").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "time_text.h"  // Fraction

namespace tarvilo {

struct MovieProbe {
  nlohmann::json format = nlohmann::json::object();  // major_brand, creation_time, tags, ...
  nlohmann::json streams = nlohmann::json::array();  // in the file's track order
};

// Empty objects when FFmpeg cannot read the file; the filter's own reading still stands.
MovieProbe ProbeMovie(const std::string& path);

}  // namespace tarvilo
