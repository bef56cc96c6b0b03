/*
 * Runs the ffmpeg tool through the shell to make media files or capture its output, and reads
 * files back whole or as the packets of one stream. A track holds copies of its packets, so
 * PacketMedia can serve sizes, times and bytes from memory after the file is closed; it keeps only
 * a pointer, and the track must outlive it. Failures are recorded with gtest and the functions
 * still return, often with an empty result, so callers check what they got.
 */
#include "media_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qtcodec_test {

std::string FixturePath(const std::string& name) {
  std::filesystem::create_directories(QTCODEC_FIXTURE_DIR);
  return std::string(QTCODEC_FIXTURE_DIR) + "/" + name;
}

// The name alone decides whether a fixture is reused: when the file exists, the arguments and
// format are not looked at, so changed arguments need a new name or a cleared folder.
std::string MakeFixture(const std::string& name, const std::string& args,
                        const std::string& format) {
  const std::string path = FixturePath(name);
  if (std::filesystem::exists(path)) {
    return path;
  }
  // Each process writes its own temporary file; the rename makes the fixture appear whole.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  RunFfmpeg(args + " -f " + format + " " + temporary);
  std::error_code error;
  // On POSIX a rename replaces an existing target in one step, so two processes making the same
  // fixture both end with a whole file.
  std::filesystem::rename(temporary, path, error);
  EXPECT_FALSE(error) << "cannot make " << path;
  return path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* file = fopen(path.c_str(), "rb");
  // The ASSERT macros work only in functions returning void, hence an EXPECT followed by a plain
  // null check.
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) {
    return out;
  }
  uint8_t buffer[1 << 16];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
  }
  fclose(file);
  return out;
}

void RunFfmpeg(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -y -loglevel error " + args;
  const int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << "ffmpeg failed: " << command;
}

std::vector<uint8_t> FfmpegOutput(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -loglevel error " + args;
  std::vector<uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) {
    return out;
  }
  uint8_t buffer[1 << 16];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
  }
  // pclose waits for ffmpeg to exit and gives its status; the output has been read to its end
  // first, so the tool is not left blocked on a full pipe.
  EXPECT_EQ(pclose(pipe), 0) << "ffmpeg failed: " << command;
  return out;
}

Track ReadTrack(const std::string& path, bool video) {
  Track track;
  AVFormatContext* format = nullptr;
  // On failure libavformat leaves no context behind, so there is nothing to close here, unlike the
  // return below.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return track;
  }
  avformat_find_stream_info(format, nullptr);
  // libavformat chooses by its own ranking, which need not be the first stream in the file.
  const int stream = av_find_best_stream(format, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO,
                                         -1, -1, nullptr, 0);
  if (stream < 0) {
    ADD_FAILURE() << "no stream in " << path;
    avformat_close_input(&format);
    return track;
  }
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  track.codecId = par->codec_id;
  track.codecTag = par->codec_tag;
  track.width = par->width;
  track.height = par->height;
  track.channels = par->ch_layout.nb_channels;
  track.sampleRate = par->sample_rate;
  track.bitsPerCodedSample = par->bits_per_coded_sample;
  track.blockAlign = par->block_align;
  track.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      Packet p;
      p.data.assign(packet->data, packet->data + packet->size);
      p.pts = packet->pts;
      p.dts = packet->dts;
      p.duration = packet->duration;
      p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      track.packets.push_back(std::move(p));
    }
    // Outside the test above, so that packets of other streams are released too.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return track;
}

bool PacketMedia::Sample(int64_t index, qts::SampleEntry* out) const {
  if (index < 0 || index >= SampleCount()) {
    return false;
  }
  // The composition offset is pts minus dts: a packet with dts 1001 and pts 3003 gets 2002.
  const Packet& p = track->packets[size_t(index)];
  *out = qts::SampleEntry{0, uint32_t(p.data.size()), p.dts, p.duration, p.pts - p.dts, p.key, 1};
  return true;
}

bool PacketMedia::ReadSample(int64_t index, uint8_t* buffer, size_t capacity) const {
  if (index < 0 || index >= SampleCount()) {
    return false;
  }
  const Packet& p = track->packets[size_t(index)];
  if (p.data.size() > capacity) {
    return false;
  }
  std::memcpy(buffer, p.data.data(), p.data.size());
  // Only successful reads are logged; a bad index or a buffer too small returns earlier with
  // nothing copied.
  reads.push_back(index);
  return true;
}

}  // namespace qtcodec_test
