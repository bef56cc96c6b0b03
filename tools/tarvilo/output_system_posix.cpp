// The output files' system calls on POSIX systems (output_system.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "output_system.h"

namespace tarvilo::output_system {

namespace {

// The process's file-creation mask, read once (reading it means setting it).
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

}  // namespace

NameStatus Look(const std::string& name) {
  NameStatus status;
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) {
    status.error = errno;
    return status;
  }
  status.kind = S_ISDIR(info.st_mode)    ? Kind::kFolder
                : S_ISREG(info.st_mode)  ? Kind::kRegular
                : S_ISFIFO(info.st_mode) ? Kind::kFifo
                : S_ISCHR(info.st_mode)  ? Kind::kCharacterDevice
                                         : Kind::kOther;
  status.mode = info.st_mode & 07777;
  return status;
}

std::string Resolved(const std::string& name) {
  char resolved[PATH_MAX];
  return ::realpath(name.c_str(), resolved) != nullptr ? resolved : name;
}

bool StandardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}

int StandardOutput() {
  return STDOUT_FILENO;
}

int CreateUnique(const std::string& prefix, const unsigned int* mode, std::string* path,
                 int* code) {
  const mode_t mask = CreationMask();
  std::string pattern = prefix + "XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    *code = errno;
    return -1;
  }
  // mkstemp makes the file private; give it the permissions a plain create would, or the
  // ones asked for.
  if (::fchmod(fd, mode != nullptr ? static_cast<mode_t>(*mode) : (0666 & ~mask)) != 0) {
    *code = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return -1;
  }
  *path = pattern;
  return fd;
}

int OpenExisting(const std::string& name, bool onlyWithReader, int* code) {
  const int flags = O_WRONLY | O_CLOEXEC | (onlyWithReader ? O_NONBLOCK : 0);
  int fd = -1;
  do {
    fd = ::open(name.c_str(), flags);
  } while (fd < 0 && errno == EINTR && !onlyWithReader);
  if (fd < 0) {
    *code = errno;
    return -1;
  }
  if (onlyWithReader) {
    // Open: from here on, writes wait for the reader as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      *code = errno;
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool Writable(const std::string& name, int* code) {
  if (::access(name.c_str(), W_OK) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

bool MayWait(int fd) {
  // A regular file, a block device and a character device other than a terminal
  // (/dev/null, /dev/full) take the bytes at once; a pipe, a FIFO, a socket or a terminal
  // (flow control) waits for its reader.
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return true;
  }
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
    return false;
  }
  return !S_ISCHR(info.st_mode) || ::isatty(fd) != 0;
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes, int64_t offset, int* code) {
  while (bytes > 0) {
    const ssize_t written = offset < 0 ? ::write(fd, data, bytes)
                                       : ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      *code = errno;
      return false;
    }
    if (written == 0) {
      *code = ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
    offset += offset < 0 ? 0 : written;
  }
  return true;
}

bool Close(int fd, int* code) {
  // After close, EINTR leaves the descriptor closed on Linux; nothing to retry.
  if (::close(fd) != 0 && errno != EINTR) {
    *code = errno;
    return false;
  }
  return true;
}

bool Rename(const std::string& from, const std::string& to, int* code) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

void Remove(const std::string& path) {
  ::unlink(path.c_str());
}

std::string Identity(const std::string& name) {
  struct stat info;
  if (::stat(name.c_str(), &info) == 0) {
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  }
  std::error_code failed;
  const std::filesystem::path path = std::filesystem::weakly_canonical(name, failed);
  return "path " + (failed ? name : path.lexically_normal().string());
}

}  // namespace tarvilo::output_system
