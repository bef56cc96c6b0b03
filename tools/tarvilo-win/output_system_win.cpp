// The output files' system calls on Windows (output_system.h), through the C runtime's
// descriptors. There are no FIFOs here; devices such as NUL are written in place.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "output_system.h"
#include "platform/win32.h"

namespace tarvilo::output_system {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// The C runtime's error number for a failed Win32 file call.
int ErrorNumber(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

}  // namespace

NameStatus Look(const std::string& name) {
  NameStatus status;
  struct _stat64 info;
  if (::_stat64(name.c_str(), &info) != 0) {
    status.error = errno;
    return status;
  }
  const unsigned int type = info.st_mode & _S_IFMT;
  status.kind = type == _S_IFDIR   ? Kind::kFolder
                : type == _S_IFREG ? Kind::kRegular
                : type == _S_IFCHR ? Kind::kCharacterDevice
                                   : Kind::kOther;
  status.mode = info.st_mode & (_S_IREAD | _S_IWRITE);
  return status;
}

std::string Resolved(const std::string& name) {
  std::error_code failed;
  const std::filesystem::path path = std::filesystem::absolute(name, failed);
  return failed ? name : path.string();
}

bool StandardInputIsTerminal() {
  // A console: _isatty also answers yes for NUL and other character devices.
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(kStandardInput)), &mode) != 0;
}

int StandardOutput() {
  ::_setmode(kStandardOutput, _O_BINARY);
  return kStandardOutput;
}

int CreateUnique(const std::string& prefix, const unsigned int*, std::string* path, int* code) {
  // The file is the user's to read and write, as a plain create makes it.
  static std::atomic<unsigned> counter{0};
  *code = EEXIST;
  for (int attempt = 0; attempt < 100 && *code == EEXIST; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1));
    const std::string name = prefix + suffix;
    const int fd =
        ::_open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *path = name;
      return fd;
    }
    *code = errno;
  }
  return -1;
}

int OpenExisting(const std::string& name, bool, int* code) {
  const int fd = ::_open(name.c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    *code = errno;
  }
  return fd;
}

bool Writable(const std::string& name, int* code) {
  if (::_access(name.c_str(), 2) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

bool MayWait(int fd) {
  // A pipe waits for its reader and a console for its user; files and devices such as NUL
  // (a character device too, but no console) do not.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  const DWORD type = GetFileType(handle);
  DWORD mode = 0;
  return type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes, int64_t offset, int* code) {
  __int64 resume = -1;
  if (offset >= 0) {
    resume = ::_lseeki64(fd, 0, SEEK_CUR);
    if (resume < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) {
      *code = errno;
      return false;
    }
  }
  while (bytes > 0) {
    const unsigned piece = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    const int written = ::_write(fd, data, piece);
    if (written <= 0) {
      *code = written < 0 ? errno : ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
  }
  if (resume >= 0 && ::_lseeki64(fd, resume, SEEK_SET) < 0) {
    *code = errno;
    return false;
  }
  return true;
}

bool Close(int fd, int* code) {
  if (::_close(fd) != 0) {
    *code = errno;
    return false;
  }
  return true;
}

bool Rename(const std::string& from, const std::string& to, int* code) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *code = ErrorNumber(GetLastError());
    return false;
  }
  return true;
}

void Remove(const std::string& path) {
  ::_unlink(path.c_str());
}

std::string Identity(const std::string& name) {
  // Names are case-insensitive, and both slashes part folders.
  std::error_code failed;
  const auto path = std::filesystem::weakly_canonical(name, failed);
  std::string identity = failed ? name : path.string();
  for (char& c : identity) {
    c = (c == '/') ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return identity;
}

}  // namespace tarvilo::output_system
