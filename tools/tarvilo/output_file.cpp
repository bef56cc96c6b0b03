#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarvilo {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

// The process's file-creation mask, read once (reading it means setting it).
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    const ssize_t written = ::write(fd, data, bytes);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* data, size_t bytes, uint64_t offset) {
  while (bytes > 0) {
    const ssize_t written = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

// Asks on the terminal whether an existing file may be replaced.
bool AskToReplace(const std::string& name) {
  std::fprintf(stderr, "tarvilo: %s already exists. Overwrite? [y/N] ", name.c_str());
  std::fflush(stderr);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
    std::fprintf(stderr, "\n");
    return false;
  }
  return answer[0] == 'y' || answer[0] == 'Y';
}

// What Prepare and Check decide about a name before anything is created.
struct Plan {
  OutputFile::Target target = OutputFile::Target::kTemporary;
  std::string finalPath;  // kTemporary
  bool replaces = false;  // an existing regular file is replaced
  mode_t mode = 0;        // the replaced file's permissions
};

bool MakePlan(const std::string& name, Overwrite overwrite, Plan* plan, std::string* error) {
  if (name.empty()) {
    *error = "an output needs a name";
    return false;
  }
  if (name == "-") {
    plan->target = OutputFile::Target::kStandardOutput;
    return true;
  }
  struct stat status;
  if (::stat(name.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      *error = "cannot write " + name + ": " + std::strerror(errno);
      return false;
    }
    std::error_code failed;
    plan->finalPath = std::filesystem::absolute(name, failed).string();
    if (failed) {
      plan->finalPath = name;
    }
    return true;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = "cannot write " + name + ": it is a folder";
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    plan->target = OutputFile::Target::kInPlace;
    return true;
  }
  switch (overwrite) {
    case Overwrite::kAlways:
      break;
    case Overwrite::kNever:
      *error = name + " already exists and -n keeps it";
      return false;
    case Overwrite::kAsk:
      if (::isatty(STDIN_FILENO) == 0) {
        *error = name + " already exists (-y replaces it)";
        return false;
      }
      if (!AskToReplace(name)) {
        *error = name + " already exists and is kept";
        return false;
      }
      break;
  }
  // The file a symbolic link names is the one replaced, so that the link stays.
  char resolved[PATH_MAX];
  plan->finalPath = ::realpath(name.c_str(), resolved) != nullptr ? resolved : name;
  plan->replaces = true;
  plan->mode = status.st_mode & 07777;
  return true;
}

}  // namespace

OutputFile::OutputFile(std::string outputName, Target outputTarget)
    : name(std::move(outputName)), target(outputTarget) {}

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Check(const std::string& name, Overwrite overwrite, std::string* error) {
  Plan plan;
  return MakePlan(name, overwrite, &plan, error);
}

bool OutputFile::IsFifo(const std::string& name) {
  struct stat status;
  return name != "-" && ::stat(name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool OutputFile::NamesAStream(const std::string& name) {
  struct stat status;
  return name == "-" || (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                         !S_ISDIR(status.st_mode));
}

std::unique_ptr<OutputFile> OutputFile::Prepare(const std::string& name, Overwrite overwrite,
                                                std::string* error, bool opened) {
  Plan plan;
  const mode_t mask = CreationMask();
  if (!MakePlan(name, overwrite, &plan, error)) {
    return nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(name, plan.target));
  if (plan.target == Target::kTemporary) {
    const std::filesystem::path final(plan.finalPath);
    std::string pattern =
        (final.parent_path() / ("." + final.filename().string())).string() + ".tarvilo-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      *error = "cannot create " + name + ": " + std::strerror(errno);
      return nullptr;
    }
    output->fd = fd;
    output->finalPath = plan.finalPath;
    output->tempPath = pattern;
    // mkstemp makes the file private; give it the permissions a plain create would, or
    // those of the file it replaces.
    const mode_t mode = plan.replaces ? plan.mode : (0666 & ~mask);
    if (::fchmod(fd, mode) != 0) {
      *error = "cannot create " + name + ": " + std::strerror(errno);
      return nullptr;
    }
  } else if (plan.target == Target::kStandardOutput) {
    output->fd = STDOUT_FILENO;
  } else if (opened && !output->Open(error)) {
    return nullptr;
  }
  output->buffer.reserve(kBufferBytes);
  return output;
}

bool OutputFile::Open(std::string* error) {
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  if (fd >= 0) {
    return true;
  }
  int opened = -1;
  do {
    opened = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    return Failure("cannot open", errno, error);
  }
  fd = opened;
  return true;
}

bool OutputFile::Failure(const std::string& what, int code, std::string* error) {
  if (failure.empty()) {
    failure = what + " " + name + ": " + std::strerror(code);
  }
  *error = failure;
  return false;
}

bool OutputFile::Flush(std::string* error) {
  if (buffer.empty()) {
    return true;
  }
  if (!WriteAll(fd, buffer.data(), buffer.size())) {
    return Failure("cannot write", errno, error);
  }
  buffer.clear();
  return true;
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
  if (!failure.empty() || fd < 0) {
    return failure.empty() ? Failure("cannot write", EBADF, error) : (*error = failure, false);
  }
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  if (buffer.size() + bytes <= kBufferBytes) {
    buffer.insert(buffer.end(), bytesIn, bytesIn + bytes);
    return true;
  }
  if (!Flush(error)) {
    return false;
  }
  if (bytes >= kBufferBytes) {
    return WriteAll(fd, bytesIn, bytes) || Failure("cannot write", errno, error);
  }
  buffer.assign(bytesIn, bytesIn + bytes);
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error) {
  if (!failure.empty() || fd < 0 || !Seekable()) {
    return failure.empty() ? Failure("cannot write", ESPIPE, error) : (*error = failure, false);
  }
  if (!Flush(error)) {
    return false;
  }
  return PwriteAll(fd, static_cast<const uint8_t*>(data), bytes, offset) ||
         Failure("cannot write", errno, error);
}

bool OutputFile::Close(std::string* error) {
  if (fd < 0) {
    return failure.empty() || (*error = failure, false);
  }
  bool ok = failure.empty() ? Flush(error) : (*error = failure, false);
  if (target == Target::kStandardOutput) {
    fd = -1;
    return ok;
  }
  // After close, EINTR leaves the descriptor closed on Linux; nothing to retry.
  if (::close(fd) != 0 && errno != EINTR && ok) {
    ok = Failure("cannot write", errno, error);
  }
  fd = -1;
  if (!ok && failure.empty()) {
    failure = *error;
  }
  return ok;
}

bool OutputFile::Commit(std::string* error) {
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  if (target != Target::kTemporary || committed) {
    return true;
  }
  if (fd >= 0 && !Close(error)) {
    return false;
  }
  if (::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
    return Failure("cannot put in place", errno, error);
  }
  committed = true;
  return true;
}

void OutputFile::Abandon() {
  if (fd >= 0 && target != Target::kStandardOutput) {
    ::close(fd);
  }
  fd = -1;
  if (target == Target::kTemporary && !committed && !tempPath.empty()) {
    ::unlink(tempPath.c_str());
    tempPath.clear();
  }
}

std::string OutputIdentity(const std::string& name) {
  if (name == "-") {
    return "standard output";
  }
  struct stat status;
  if (::stat(name.c_str(), &status) == 0) {
    return "inode " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  std::error_code failed;
  const std::filesystem::path path = std::filesystem::weakly_canonical(name, failed);
  return "path " + (failed ? name : path.lexically_normal().string());
}

bool OutputMayRepeat(const std::string& name) {
  struct stat status;
  return name != "-" && ::stat(name.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace tarvilo
