// OutputFile's rules, for both hosts; the system calls under them are output_system.h's.
#include "output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "output_system.h"

namespace tarvilo {

namespace {

namespace os = output_system;
using os::Kind;

constexpr size_t kBufferBytes = 1 << 20;

// Set by StopWaitingForReaders, from a signal handler: lock-free by the assertion below.
std::atomic<bool> readersAwaited{true};
static_assert(std::atomic<bool>::is_always_lock_free);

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
  unsigned int mode = 0;  // the replaced file's permissions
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
  const os::NameStatus status = os::Look(name);
  if (status.kind == Kind::kMissing) {
    if (status.error != ENOENT) {
      *error = "cannot write " + name + ": " + std::strerror(status.error);
      return false;
    }
    std::error_code failed;
    plan->finalPath = std::filesystem::absolute(name, failed).string();
    if (failed) {
      plan->finalPath = name;
    }
    return true;
  }
  if (status.kind == Kind::kFolder) {
    *error = "cannot write " + name + ": it is a folder";
    return false;
  }
  if (status.kind != Kind::kRegular) {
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
      if (!os::StandardInputIsTerminal()) {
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
  plan->finalPath = os::Resolved(name);
  plan->replaces = true;
  plan->mode = status.mode;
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
  return name != "-" && os::Look(name).kind == Kind::kFifo;
}

void OutputFile::StopWaitingForReaders() {
  readersAwaited.store(false);
}

bool OutputFile::NamesAStream(const std::string& name) {
  if (name == "-") {
    return true;
  }
  const Kind kind = os::Look(name).kind;
  return kind != Kind::kMissing && kind != Kind::kRegular && kind != Kind::kFolder;
}

std::unique_ptr<OutputFile> OutputFile::Prepare(const std::string& name, Overwrite overwrite,
                                                std::string* error, bool ownThread) {
  Plan plan;
  if (!MakePlan(name, overwrite, &plan, error)) {
    return nullptr;
  }
  std::unique_ptr<OutputFile> output(new OutputFile(name, plan.target));
  int code = 0;
  if (plan.target == Target::kTemporary) {
    // ".NAME.tarvilo-" and a unique ending beside the final file, put together by appending: GCC 12
    // warns wrongly (-Wrestrict, GCC bug 105329) on `"." + std::string` in an optimised build.
    const std::filesystem::path final(plan.finalPath);
    std::string leaf(1, '.');
    leaf += final.filename().string();
    leaf += ".tarvilo-";
    // A new file gets the permissions a plain create would give, a replacement those of the
    // file it replaces.
    output->fd = os::CreateUnique((final.parent_path() / leaf).string(),
                                  plan.replaces ? &plan.mode : nullptr, &output->tempPath, &code);
    if (output->fd < 0) {
      *error = "cannot create " + name + ": " + std::strerror(code);
      return nullptr;
    }
    output->finalPath = plan.finalPath;
  } else if (plan.target == Target::kStandardOutput) {
    output->fd = os::StandardOutput();
  } else if (!IsFifo(name) || !ownThread) {
    if (!output->Open(error)) {
      return nullptr;
    }
  } else if (!os::Writable(name, &code)) {
    *error = "cannot open " + name + ": " + std::strerror(code);
    return nullptr;
  }
  output->buffer.reserve(kBufferBytes);
  // Only an output that may wait needs a thread of its own (and a copy of every picture);
  // the others are written directly, with no queue in between.
  if (ownThread && (output->fd < 0 || os::MayWait(output->fd))) {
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
  int code = 0;
  if (!IsFifo(name)) {
    fd = os::OpenExisting(name, false, &code);
    return fd >= 0 || Failure("cannot open", code, error);
  }
  // A FIFO opens once its reader has opened it. Asking without waiting, again and again,
  // lets Abandon stop a run whose reader never comes.
  constexpr auto kRetry = std::chrono::milliseconds(5);
  for (;;) {
    fd = os::OpenExisting(name, true, &code);
    if (fd >= 0) {
      return true;
    }
    if (code != ENXIO && code != EINTR) {
      return Failure("cannot open", code, error);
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
  int code = 0;
  return os::WriteAll(fd, data, bytes, offset, &code) || Failure("cannot write", code, error);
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
  int code = 0;
  if (!os::Close(fd, &code) && ok) {
    ok = Failure("cannot write", code, error);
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
  int code = 0;
  if (!os::Rename(tempPath, finalPath, &code)) {
    return Failure("cannot put in place", code, error);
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
    int ignored = 0;
    os::Close(fd, &ignored);
  }
  fd = -1;
  if (target == Target::kTemporary && !committed && !tempPath.empty()) {
    os::Remove(tempPath);
    tempPath.clear();
  }
}

std::string OutputIdentity(const std::string& name) {
  return name == "-" ? "standard output" : os::Identity(name);
}

bool OutputMayRepeat(const std::string& name) {
  return name != "-" && os::Look(name).kind == Kind::kCharacterDevice;
}

}  // namespace tarvilo
