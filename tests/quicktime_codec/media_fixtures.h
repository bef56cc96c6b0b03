// Fixtures for the codec tests: files made by the ffmpeg tool at test time, their packets
// read back with libavformat (the oracle's own demuxer, used here only), ffmpeg's own decode
// of them, and a media over those packets as the decompression sequence sees a track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/media_source.h"

namespace qtcodec_test {

// Runs `ffmpeg -y -loglevel error ARGS` and fails the test when it does not succeed.
void RunFfmpeg(const std::string& args);
// Runs the ffmpeg tool and returns its standard output (the decoded samples or pictures).
std::vector<uint8_t> FfmpegOutput(const std::string& args);
// A path in the test's fixture folder (in the build tree).
std::string FixturePath(const std::string& name);
// Makes fixture `name` with `ffmpeg ... ARGS OUTPUT` once: later calls (and other test
// processes) find it made. ARGS must end where the output file name goes; `format` is the
// muxer (-f) to use, since the file is first written under a temporary name.
std::string MakeFixture(const std::string& name, const std::string& args,
                        const std::string& format);
// The whole of a file.
std::vector<uint8_t> ReadFile(const std::string& path);

struct Packet {
  std::vector<uint8_t> data;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  bool key = false;
};

struct Track {
  int codecId = 0;
  uint32_t codecTag = 0;  // libavformat's order: first character in the low byte
  int width = 0;
  int height = 0;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerCodedSample = 0;
  int blockAlign = 0;
  std::vector<uint8_t> extradata;
  std::vector<Packet> packets;  // decode order
};

// The first stream of the given type ("video" or "audio") in the file.
Track ReadTrack(const std::string& path, bool video);

// A media over a track's packets, in decode order; HandOut(i) is what GetMediaSample does
// to LastHandedOut.
class PacketMedia : public qts::MediaSource {
 public:
  explicit PacketMedia(const Track* source) : track(source) {}
  OSType HandlerType() const override { return FOUR_CHAR_CODE("vide"); }
  int32_t TimeScale() const override { return 90000; }
  int64_t SampleCount() const override { return int64_t(track->packets.size()); }
  bool Sample(int64_t index, qts::SampleEntry* out) const override;
  bool ReadSample(int64_t index, uint8_t* buffer, size_t capacity) const override;
  int64_t LastHandedOut() const override { return handedOut; }

  void HandOut(int64_t index) { handedOut = index; }
  mutable std::vector<int64_t> reads;  // samples read ahead, in the order they were read

 private:
  const Track* track;
  int64_t handedOut = -1;
};

}  // namespace qtcodec_test
