// The movie's own handle on its file: positional reads, shared by the movie, its media and
// the codecs, so that the movie outlives CloseMovieFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace qtmovie
