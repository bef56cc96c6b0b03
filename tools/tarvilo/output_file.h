// One file that a command writes, from the name the user gave to the moment it is in place.
//
// Nothing that this run did not create is ever removed or truncated:
//   - "-" is standard output, written as it comes and never closed or removed;
//   - an existing name that is not a regular file (a device such as /dev/null, a FIFO) is
//     written in place and left alone afterwards;
//   - any other name is written to a temporary file in the same folder (the target of a
//     symbolic link is the one replaced), which Commit renames into place once the whole run
//     has succeeded; Abandon, or destroying an output that was not committed, removes only
//     that temporary file.
// An existing regular file is replaced only as `Overwrite` allows: kAlways (-y), kNever (-n),
// or kAsk, which asks on a terminal and refuses otherwise.
//
// Every write and close is checked; a failure is one line that names the user's file and the
// system's reason ("cannot write out.wav: No space left on device"). After the first failure
// every later call fails with the same line.
//
// Writer thread: an output that may wait (a pipe whose reader is busy with another input, a
// FIFO whose reader has not opened it yet, a terminal) and is prepared with `ownThread` is
// written by a thread of its own, so that it holds up only its own stream. Write then queues
// a copy and returns at once while less than kQueueBytes wait; the first failure the thread
// meets comes back from the next call. Close waits for the queue to drain. An output that
// never waits (a regular file, /dev/null and other devices) is written directly by the
// caller: no copy, and a failure comes back from the call that met it.
//
// Both hosts build these rules as they are; only the system calls under them differ
// (output_system.h). Windows has no FIFOs; a pipe or a console there is an output that waits.
//
// Threads: the calls are made by one thread at a time (the caller's own lock); the writer
// thread touches only what `lock` guards and the descriptor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvilo {

enum class Overwrite { kAsk, kAlways, kNever };

class OutputFile {
 public:
  enum class Target { kStandardOutput, kInPlace, kTemporary };

  // Checks the name and the overwrite rule, then creates the temporary file or opens the
  // device. Null with *error set when the output cannot be written. With `ownThread` an
  // output that may wait is written by a thread of its own from the start (see above), which
  // also does the opening of a FIFO, as that waits for the FIFO's reader.
  static std::unique_ptr<OutputFile> Prepare(const std::string& name, Overwrite overwrite,
                                             std::string* error, bool ownThread = false);
  // The checks of Prepare without creating anything: whether `name` may be written.
  static bool Check(const std::string& name, Overwrite overwrite, std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens what Prepare left closed; true when already open.
  bool Open(std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  // Hands what was written so far to the writer thread (the end of a picture, say), so that a
  // reader downstream gets it without waiting for more. Nothing to do without a writer.
  bool Push(std::string* error);
  // Writes at a file offset (a header completed at the end), then goes on at the end of the
  // data. Only for Seekable outputs.
  bool WriteAt(uint64_t offset, const void* data, size_t bytes, std::string* error);
  // Writes what is buffered and closes the file (standard output is only flushed).
  bool Close(std::string* error);
  // Renames the temporary file into place (after Close). Other targets have nothing to do.
  bool Commit(std::string* error);
  // Closes without checking and removes the temporary file, if there is one. A writer thread
  // stops at once, also one that waits for a FIFO's reader.
  void Abandon();

  // Whether offsets can be written back: only a file of our own.
  bool Seekable() const { return target == Target::kTemporary; }
  Target targetKind() const { return target; }
  const std::string& Name() const { return name; }
  // A FIFO: the name of a pipe whose reader decides when the open completes.
  static bool IsFifo(const std::string& name);
  // Every FIFO that still waits for its reader, now or later, gives up ("Operation
  // canceled"): for an interrupted run. Safe in a signal handler.
  static void StopWaitingForReaders();
  // "-" or an existing file that is not a regular one (a FIFO, a device): a stream, whose
  // name says nothing about the format written into it.
  static bool NamesAStream(const std::string& name);

 private:
  static constexpr size_t kQueueBytes = 64 << 20;
  static constexpr size_t kSpareBlocks = 2;  // finished blocks kept for their room

  // One piece of the writer thread's work: bytes at the end, or at an offset.
  struct Block {
    std::vector<uint8_t> bytes;
    bool positioned = false;
    uint64_t offset = 0;
  };

  OutputFile(std::string name, Target target);
  bool Flush(std::string* error);
  bool Failure(const std::string& what, int code, std::string* error);
  bool Failed(std::string* error);
  bool OpenNow(std::string* error);  // a FIFO: waits for the reader unless cancelled
  // Writes at the end, or at `offset` when it is 0 or more.
  bool WriteNow(const uint8_t* data, size_t bytes, int64_t offset, std::string* error);
  // Queues a copy of the bytes, at the end or at `offset` when it is 0 or more.
  bool Queue(const uint8_t* data, size_t bytes, int64_t offset, std::string* error);
  void StartWriter();
  void WriterLoop();
  void StopWriter();

  const std::string name;
  const Target target;
  std::string finalPath;        // kTemporary: the file that Commit replaces
  std::string tempPath;         // kTemporary: our own file, until Commit
  int fd = -1;                  // the writer thread's while it runs
  std::vector<uint8_t> buffer;  // written but not yet handed on
  bool committed = false;

  std::mutex lock;
  std::condition_variable changed;
  std::string failure;      // guarded by lock; the first failure, for every later call
  std::deque<Block> queue;  // guarded by lock
  size_t queuedBytes = 0;   // guarded by lock
  std::vector<std::vector<uint8_t>> spares;  // guarded by lock; written blocks, kept for reuse
  bool closing = false;                      // guarded by lock
  std::atomic<bool> cancelled{false};
  std::thread writer;
};

// The identity of an output name for the check that no two outputs (nor the input) are the
// same file: "-" is standard output, an existing file is its device and inode, any other
// name its absolute, normalised path.
std::string OutputIdentity(const std::string& name);
// Whether writing `name` twice in one run is harmless (a character device such as /dev/null).
bool OutputMayRepeat(const std::string& name);

}  // namespace tarvilo
