/*
 * Backs a movie file with either a private descriptor or a copied buffer and serves bounded reads
 * from both. The size is taken once at creation, and every read is checked against it.
 */
#include "movie/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qtmovie {

std::shared_ptr<MovieFile> MovieFile::FromDescriptor(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  // The duplicate shares its file position with the caller's descriptor, so reads use pread, which
  // neither uses nor moves it.
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    return nullptr;
  std::shared_ptr<MovieFile> file(new MovieFile());
  file->fd_ = own;
  file->size_ = info.st_size;
  return file;
}

std::shared_ptr<MovieFile> MovieFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  // The result holds its own duplicate, so this descriptor is closed on success and failure alike.
  std::shared_ptr<MovieFile> file = FromDescriptor(fd);
  ::close(fd);
  return file;
}

std::shared_ptr<MovieFile> MovieFile::FromMemory(const uint8_t* data, size_t size) {
  std::shared_ptr<MovieFile> file(new MovieFile());
  file->memory_.assign(reinterpret_cast<const char*>(data), size);
  file->size_ = static_cast<int64_t>(size);
  return file;
}

MovieFile::~MovieFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool MovieFile::ReadAt(int64_t offset, void* buffer, size_t bytes) const {
  // Testing offset first keeps the subtraction from going negative: with size 100 and offset 90,
  // 10 bytes pass and 11 fail.
  if (offset < 0 || offset > size_ || bytes > static_cast<uint64_t>(size_ - offset))
    return false;
  if (bytes == 0)
    return true;
  if (fd_ < 0) {
    std::memcpy(buffer, memory_.data() + offset, bytes);
    return true;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // pread may return fewer bytes than asked, so loop; on failure the buffer may be partly filled.
  while (bytes > 0) {
    ssize_t got = ::pread(fd_, out, bytes, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;  // the file shrank or failed underneath us
    out += got;
    offset += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace qtmovie
