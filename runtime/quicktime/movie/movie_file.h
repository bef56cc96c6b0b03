// The movie's own handle on its file: positional reads, shared by the movie, its media and
// the codecs, so that the movie outlives CloseMovieFile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "movie/box_header.h"

namespace qtmovie {

class MovieFile {
 public:
  // Opens `path` for reading; null when it cannot be opened or is not a regular file.
  static std::shared_ptr<MovieFile> Open(const std::string& path);
  // Takes a duplicate of an open descriptor.
  static std::shared_ptr<MovieFile> FromDescriptor(int fd);
  // An in-memory file (the fuzz target and tests).
  static std::shared_ptr<MovieFile> FromMemory(const uint8_t* data, size_t size);
  ~MovieFile();
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;

  int64_t Size() const { return size_; }
  // Reads exactly `bytes` at `offset`; false when any of it lies outside the file or the read
  // fails. Thread-safe.
  [[nodiscard]] bool ReadAt(int64_t offset, void* buffer, size_t bytes) const;

 private:
  MovieFile() = default;
  int fd_ = -1;
  int64_t size_ = 0;
  std::string memory_;  // the contents of an in-memory file
};

// Walks the boxes at the file's top level in file order, at most `maxBoxes` of them, calling
// visit(header, offset) for each until it returns false. A box that runs past the end of the
// file (its stated size is more than Size() - offset) is visited and ends the walk; so does
// anything that is not a box.
template <typename Visit>
void WalkTopLevelBoxes(const MovieFile& file, int maxBoxes, Visit&& visit) {
  const int64_t fileSize = file.Size();
  int64_t offset = 0;
  for (int boxes = 0; boxes < maxBoxes && fileSize - offset >= 8; ++boxes) {
    uint8_t bytes[16] = {};
    const size_t available = static_cast<size_t>(std::min<int64_t>(16, fileSize - offset));
    const uint64_t left = static_cast<uint64_t>(fileSize - offset);
    BoxHeader header;
    if (!file.ReadAt(offset, bytes, available) ||
        DecodeBoxHeader(bytes, available, left, &header) != BoxHeaderResult::kBox) {
      return;
    }
    if (!visit(header, offset) || header.totalBytes > left)
      return;
    offset += static_cast<int64_t>(header.totalBytes);
  }
}

}  // namespace qtmovie
