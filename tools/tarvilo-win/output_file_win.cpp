// OutputFile on Windows: the same rules as the host's (output_file.h) for standard output,
// devices and regular files (a temporary file beside the target, renamed into place by
// Commit), written by the calling thread. There are no FIFOs here, so there is nothing to
// wait for: a writer thread is never needed and StartWriter is not used.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "output_file.h"
#include "platform/win32.h"

namespace tarvilo {

namespace {

// Collects output in a buffer of this size and sends it through one descriptor to standard output,
// a device or a temporary file. Prepare picks the target, Write fills the buffer and Close empties
// it; for a temporary file Commit then closes and renames, while Abandon discards what was not
// committed. The first failure recorded is kept, and later writes and closes stop at it.
constexpr size_t kBufferBytes = 1 << 20;
constexpr int kStandardOutput = 1;

bool WriteAll(int fd, const uint8_t* data, size_t bytes) {
  while (bytes > 0) {
    // _write returns an int, so a piece is capped at 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5. A
    // short write just moves the start forward.
    const unsigned piece = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    const int written = ::_write(fd, data, piece);
    // Zero counts as failure too; otherwise the loop would never end.
    if (written <= 0) {
      return false;
    }
    data += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

// A name that does not exist fails _stat64 and so is no device.
bool IsDevice(const std::string& name) {
  struct _stat64 status;
  return ::_stat64(name.c_str(), &status) == 0 && (status.st_mode & _S_IFCHR) != 0;
}

}  // namespace

OutputFile::OutputFile(std::string outputName, Target outputTarget)
    : name(std::move(outputName)), target(outputTarget) {}

// Bytes still in the buffer are dropped, not written, so Close or Commit must come first.
OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::IsFifo(const std::string&) {
  return false;
}

void OutputFile::StopWaitingForReaders() {}

bool OutputFile::NamesAStream(const std::string& name) {
  return name == "-" || IsDevice(name);
}

bool OutputFile::Check(const std::string& name, Overwrite overwrite, std::string* error) {
  if (name.empty()) {
    *error = "an output needs a name";
    return false;
  }
  if (NamesAStream(name)) {
    return true;
  }
  std::error_code failed;
  // The error_code form doesn't throw; a missing file has neither type tested below and passes.
  const auto status = std::filesystem::status(name, failed);
  if (status.type() == std::filesystem::file_type::directory) {
    *error = "cannot write " + name + ": it is a folder";
    return false;
  }
  if (status.type() == std::filesystem::file_type::regular) {
    if (overwrite == Overwrite::kNever) {
      *error = name + " already exists and -n keeps it";
      return false;
    }
    if (overwrite == Overwrite::kAsk) {
      *error = name + " already exists (-y replaces it)";
      return false;
    }
  }
  return true;
}

std::unique_ptr<OutputFile> OutputFile::Prepare(const std::string& name, Overwrite overwrite,
                                                std::string* error, bool) {
  if (!Check(name, overwrite, error)) {
    return nullptr;
  }
  if (name == "-") {
    std::unique_ptr<OutputFile> output(new OutputFile(name, Target::kStandardOutput));
    ::_setmode(kStandardOutput, _O_BINARY);
    // Descriptor 1 is already open. Its binary mode keeps each 0x0A byte from becoming 0x0D 0x0A.
    output->fd = kStandardOutput;
    return output;
  }
  if (IsDevice(name)) {
    std::unique_ptr<OutputFile> output(new OutputFile(name, Target::kInPlace));
    return output->Open(error) ? std::move(output) : nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(name, Target::kTemporary));
  std::error_code failed;
  // Made absolute now, so a later change of working directory can't move the result.
  const std::filesystem::path final = std::filesystem::absolute(name, failed);
  output->finalPath = failed ? name : final.string();
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the shared counter separates outputs within one:
  // "a.mov" in process 4120 starts with "a.mov.tarvilo-4120-0". _O_EXCL refuses an existing file,
  // and only that error leads to another number.
  for (int attempt = 0; attempt < 100 && output->fd < 0; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".tarvilo-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter.fetch_add(1));
    output->tempPath = output->finalPath + suffix;
    output->fd = ::_open(output->tempPath.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
    if (output->fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (output->fd < 0) {
    *error = "cannot create " + name + ": " + std::strerror(errno);
    // Cleared so that the destructor's Abandon doesn't delete a file that this output did not
    // create.
    output->tempPath.clear();
    return nullptr;
  }
  output->buffer.reserve(kBufferBytes);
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

// Returns false in each case, so callers can write "ok || Failure(...)". A later error reports the
// first one's text.
bool OutputFile::Failure(const std::string& what, int code, std::string* error) {
  std::lock_guard guard(lock);
  if (failure.empty()) {
    failure = what + " " + name + ": " + std::strerror(code);
  }
  *error = failure;
  return false;
}

bool OutputFile::Open(std::string* error) {
  if (Failed(error)) {
    return false;
  }
  if (fd >= 0) {
    return true;
  }
  fd = ::_open(name.c_str(), _O_WRONLY | _O_BINARY);
  return fd >= 0 || Failure("cannot open", errno, error);
}

bool OutputFile::Flush(std::string* error) {
  if (buffer.empty()) {
    return true;
  }
  const bool written = WriteAll(fd, buffer.data(), buffer.size());
  // Emptied even after a failed write; the recorded failure then keeps later writes from carrying
  // on past the gap.
  buffer.clear();
  return written || Failure("cannot write", errno, error);
}

bool OutputFile::Push(std::string* error) {
  return !Failed(error);
}

bool OutputFile::Write(const void* data, size_t bytes, std::string* error) {
  if (Failed(error) || !Open(error)) {
    return false;
  }
  const auto* bytesIn = static_cast<const uint8_t*>(data);
  // With 700,000 bytes waiting, 400,000 more would pass 1,048,576, so the old ones go out first.
  // Data of a full buffer or more is written directly, and by then the buffer is empty, so the
  // order holds.
  if (buffer.size() + bytes > kBufferBytes && !Flush(error)) {
    return false;
  }
  if (bytes >= kBufferBytes) {
    return WriteAll(fd, bytesIn, bytes) || Failure("cannot write", errno, error);
  }
  buffer.insert(buffer.end(), bytesIn, bytesIn + bytes);
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error) {
  if (!Seekable()) {
    *error = "cannot write back into " + name + ": not a file of our own";
    return false;
  }
  // Waiting bytes belong at the end, so they go out before the position moves. It then returns to
  // the old end: after patching 4 bytes at 40 in a 5,000-byte file, writing resumes at 5,000.
  if (Failed(error) || !Flush(error)) {
    return false;
  }
  const __int64 end = ::_lseeki64(fd, 0, SEEK_END);
  if (end < 0 || ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0 ||
      !WriteAll(fd, static_cast<const uint8_t*>(data), bytes) ||
      ::_lseeki64(fd, end, SEEK_SET) < 0) {
    return Failure("cannot write", errno, error);
  }
  return true;
}

bool OutputFile::Close(std::string* error) {
  if (Failed(error)) {
    return false;
  }
  if (fd < 0) {
    return true;
  }
  if (!Flush(error)) {
    return false;
  }
  // Standard output is flushed but stays open, as it belongs to the process.
  if (target == Target::kStandardOutput) {
    return true;
  }
  const int closed = ::_close(fd);
  fd = -1;
  return closed == 0 || Failure("cannot close", errno, error);
}

bool OutputFile::Commit(std::string* error) {
  // Other targets return here unflushed; they need Close.
  if (target != Target::kTemporary || committed) {
    return true;
  }
  // Closed first, because Windows won't rename a file that the C runtime holds open. If the move
  // fails, committed stays false and Abandon still removes the temporary file.
  if (Failed(error) || !Close(error)) {
    return false;
  }
  if (!MoveFileExA(tempPath.c_str(), finalPath.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = "cannot put " + name + " in place: " + std::to_string(GetLastError());
    return false;
  }
  committed = true;
  return true;
}

void OutputFile::Abandon() {
  if (fd >= 0 && target != Target::kStandardOutput) {
    ::_close(fd);
  }
  fd = -1;
  if (target == Target::kTemporary && !committed && !tempPath.empty()) {
    ::_unlink(tempPath.c_str());
    tempPath.clear();
  }
}

// Makes a key for comparing names, not for opening them: "C:/Out/A.MOV" and "c:\out\a.mov" both
// give "c:\out\a.mov". The weak form also accepts files that don't exist yet.
std::string OutputIdentity(const std::string& name) {
  if (name == "-") {
    return "-";
  }
  std::error_code failed;
  const auto path = std::filesystem::weakly_canonical(name, failed);
  std::string identity = failed ? name : path.string();
  for (char& c : identity) {
    c = (c == '/') ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return identity;
}

bool OutputMayRepeat(const std::string& name) {
  return IsDevice(name);
}

}  // namespace tarvilo
