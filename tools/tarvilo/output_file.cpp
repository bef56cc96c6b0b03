#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tarvilo {

namespace {

constexpr size_t kBufferBytes = 1 << 20;

// Set by StopWaitingForReaders, from a signal handler: lock-free by the assertion below.
std::atomic<bool> readersAwaited{true};
static_assert(std::atomic<bool>::is_always_lock_free);

// The process's file-creation mask, read once (reading it means setting it).
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

// Writes all `bytes`, at the descriptor's position or, with `offset` at or above 0, there.
bool WriteAll(int fd, const uint8_t* data, size_t bytes, int64_t offset = -1) {
  while (bytes > 0) {
    const ssize_t written = offset < 0 ? ::write(fd, data, bytes)
                                       : ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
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
    offset += offset < 0 ? 0 : written;
  }
  return true;
}

// Whether writing to `fd` may wait on someone else: a pipe, a FIFO, a socket or a terminal
// (flow control) waits for its reader; a regular file, a block device and any other
// character device (/dev/null, /dev/full) take the bytes at once.
bool MayWait(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    return true;
  }
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
    return false;
  }
  return !S_ISCHR(status.st_mode) || ::isatty(fd) != 0;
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

void OutputFile::StopWaitingForReaders() {
  readersAwaited.store(false);
}

bool OutputFile::NamesAStream(const std::string& name) {
  struct stat status;
  return name == "-" || (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
                         !S_ISDIR(status.st_mode));
}

std::unique_ptr<OutputFile> OutputFile::Prepare(const std::string& name, Overwrite overwrite,
                                                std::string* error, bool ownThread) {
  Plan plan;
  const mode_t mask = CreationMask();
  if (!MakePlan(name, overwrite, &plan, error)) {
    return nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(name, plan.target));
  if (plan.target == Target::kTemporary) {
    // ".NAME.tarvilo-XXXXXX" beside the final file, put together by appending: GCC 12 warns
    // wrongly (-Wrestrict, GCC bug 105329) on `"." + std::string` in an optimised build.
    const std::filesystem::path final(plan.finalPath);
    std::string leaf(1, '.');
    leaf += final.filename().string();
    leaf += ".tarvilo-XXXXXX";
    std::string pattern = (final.parent_path() / leaf).string();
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
  } else if (!IsFifo(name) || !ownThread) {
    if (!output->Open(error)) {
      return nullptr;
    }
  } else if (::access(name.c_str(), W_OK) != 0) {
    *error = "cannot open " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  output->buffer.reserve(kBufferBytes);
  // Only an output that may wait needs a thread of its own (and a copy of every picture);
  // the others are written directly, with no queue in between.
  if (ownThread && (output->fd < 0 || MayWait(output->fd))) {
    output->StartWriter();
  }
  return output;
}

bool OutputFile::Failed(std::string* error) {
  std::lock_guard guard(lock);
  if (failure.empty()) {
    return false;
  }
  *error = failure;
  return true;
}

bool OutputFile::Failure(const std::string& what, int code, std::string* error) {
  std::lock_guard guard(lock);
  if (failure.empty()) {
    const std::string shown = target == Target::kStandardOutput ? "standard output" : name;
    failure = what + " " + shown + ": " + std::strerror(code);
  }
  *error = failure;
  return false;
}

bool OutputFile::Open(std::string* error) {
  return !Failed(error) && OpenNow(error);
}

bool OutputFile::OpenNow(std::string* error) {
  if (fd >= 0) {
    return true;
  }
  if (!IsFifo(name)) {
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
  // A FIFO opens once its reader has opened it. Asking without waiting, again and again,
  // lets Abandon stop a run whose reader never comes.
  constexpr auto kRetry = std::chrono::milliseconds(5);
  for (;;) {
    const int opened = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0) {
      const int flags = ::fcntl(opened, F_GETFL);
      if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(opened);
        return Failure("cannot open", code, error);
      }
      fd = opened;
      return true;
    }
    if (errno != ENXIO && errno != EINTR) {
      return Failure("cannot open", errno, error);
    }
    if (cancelled.load() || !readersAwaited.load()) {
      return Failure("cannot open", ECANCELED, error);
    }
    std::this_thread::sleep_for(kRetry);
  }
}

bool OutputFile::WriteNow(const uint8_t* data, size_t bytes, int64_t offset, std::string* error) {
  if (!OpenNow(error)) {
    return false;
  }
  return WriteAll(fd, data, bytes, offset) || Failure("cannot write", errno, error);
}

void OutputFile::StartWriter() {
  if (!writer.joinable()) {
    writer = std::thread([this] { WriterLoop(); });
  }
}

void OutputFile::WriterLoop() {
  for (;;) {
    Block block;
    {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return !queue.empty() || closing || cancelled.load(); });
      if (cancelled.load() || (queue.empty() && closing)) {
        return;
      }
      block = std::move(queue.front());
      queue.pop_front();
    }
    std::string error;
    const bool written =
        WriteNow(block.bytes.data(), block.bytes.size(),
                 block.positioned ? static_cast<int64_t>(block.offset) : -1, &error);
    std::lock_guard guard(lock);
    queuedBytes -= block.bytes.size();
    if (!written) {
      queue.clear();
      queuedBytes = 0;
    } else if (spares.size() < kSpareBlocks) {
      block.bytes.clear();
      spares.push_back(std::move(block.bytes));
    }
    changed.notify_all();
    if (!written) {
      return;
    }
  }
}

bool OutputFile::Queue(const uint8_t* data, size_t bytes, int64_t offset, std::string* error) {
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return queuedBytes < kQueueBytes || !failure.empty(); });
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  // A block holds about what it carries (the queue's bound counts bytes): a finished block is
  // taken again only when its room fits, so a picture reuses pages the writer has already
  // touched instead of faulting in fresh ones for every picture.
  Block block;
  for (auto spare = spares.begin(); spare != spares.end(); ++spare) {
    if (spare->capacity() >= bytes && spare->capacity() <= 2 * bytes + kBufferBytes) {
      block.bytes = std::move(*spare);
      spares.erase(spare);
      break;
    }
  }
  guard.unlock();
  block.bytes.assign(data, data + bytes);
  block.positioned = offset >= 0;
  block.offset = block.positioned ? static_cast<uint64_t>(offset) : 0;
  guard.lock();
  queuedBytes += block.bytes.size();
  queue.push_back(std::move(block));
  changed.notify_all();
  return true;
}

void OutputFile::StopWriter() {
  if (writer.joinable()) {
    {
      std::lock_guard guard(lock);
      closing = true;
    }
    changed.notify_all();
    writer.join();
  }
}

bool OutputFile::Flush(std::string* error) {
  if (buffer.empty()) {
    return true;
  }
  // The buffer keeps its room for what comes next.
  const bool ok = writer.joinable() ? Queue(buffer.data(), buffer.size(), -1, error)
                                    : WriteNow(buffer.data(), buffer.size(), -1, error);
  buffer.clear();
  return ok;
}

bool OutputFile::Push(std::string* error) {
  return !writer.joinable() || Flush(error);
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
  if (Failed(error)) {
    return false;
  }
  if (!writer.joinable() && fd < 0 && !OpenNow(error)) {
    return false;
  }
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  if (buffer.size() + bytes > kBufferBytes && !Flush(error)) {
    return false;
  }
  if (bytes >= kBufferBytes) {  // a whole picture goes on as it is, not through the buffer
    return writer.joinable() ? Queue(bytesIn, bytes, -1, error)
                             : WriteNow(bytesIn, bytes, -1, error);
  }
  buffer.insert(buffer.end(), bytesIn, bytesIn + bytes);
  return buffer.size() < kBufferBytes || Flush(error);
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error) {
  if (Failed(error)) {
    return false;
  }
  if (!Seekable()) {
    return Failure("cannot write", ESPIPE, error);
  }
  if (!Flush(error)) {
    return false;
  }
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  if (!writer.joinable()) {
    return WriteNow(bytesIn, bytes, static_cast<int64_t>(offset), error);
  }
  return Queue(bytesIn, bytes, static_cast<int64_t>(offset), error);
}

bool OutputFile::Close(std::string* error) {
  bool ok = !Failed(error) && Flush(error);
  StopWriter();
  ok = ok && !Failed(error);
  if (fd < 0) {
    return ok;
  }
  if (target == Target::kStandardOutput) {
    fd = -1;
    return ok;
  }
  // After close, EINTR leaves the descriptor closed on Linux; nothing to retry.
  if (::close(fd) != 0 && errno != EINTR && ok) {
    ok = Failure("cannot write", errno, error);
  }
  fd = -1;
  return ok;
}

bool OutputFile::Commit(std::string* error) {
  if (Failed(error)) {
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
  if (writer.joinable()) {
    cancelled.store(true);
    {
      std::lock_guard guard(lock);
      if (failure.empty()) {
        failure = "the output " + name + " was abandoned";
      }
    }
    changed.notify_all();
    writer.join();
  }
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
