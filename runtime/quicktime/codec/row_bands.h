// Pictures written into a world in bands of rows, on a small pool of threads of the codec's
// own: the calling thread takes bands too, and a Run returns when every band has run.
//
// Threads: a pool belongs to one decompression sequence and is run by one thread at a time
// (the sequence's caller). Its helpers start at the first Run that has work for them, never
// earlier (the library may be loaded under a loader lock, where no thread may start), and are
// joined by the destructor, which runs when the sequence ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qts::codec {

class RowBands {
 public:
  static constexpr int kMaxThreads = 64;

  // The threads a picture may be written on, counting the caller: TARVILO_THREADS when it is a
  // whole number from 1 to kMaxThreads, else the CPUs this process may run on.
  static int ThreadSetting();

  // `threads` in all, counting the caller (clamped to 1 ... kMaxThreads); one thread for each
  // `bytesPerThread` of a picture.
  explicit RowBands(int threads, size_t bytesPerThread = kBytesPerThread);
  ~RowBands();
  RowBands(const RowBands&) = delete;
  RowBands& operator=(const RowBands&) = delete;

  int Threads() const { return threads; }

  // Calls work(firstRow, endRow, thread) over rows [0, rows) in bands whose first rows are
  // multiples of `align`, and returns when all have run; `thread` (0 ... Threads() - 1) names
  // the thread that runs the band, for scratch memory of its own (the caller is 0). The work is
  // memory-bound: one thread takes each bytesPerThread of the picture (`rowBytes` per row), so
  // a small picture stays on the calling thread, as does everything when no helper starts.
  template <typename Work>
  void Run(int rows, int align, size_t rowBytes, const Work& work) {
    const int bandRows = BandRows(rows, align, rowBytes);
    const int bands = bandRows > 0 ? (rows + bandRows - 1) / bandRows : 0;
    const int helpersWanted = HelpersFor(rows, rowBytes);
    if (bands <= 1 || helpersWanted == 0) {
      if (rows > 0) {
        work(0, rows, 0);
      }
      return;
    }
    auto runBand = [&](int band, int thread) {
      const int first = band * bandRows;
      work(first, first + bandRows < rows ? first + bandRows : rows, thread);
    };
    RunBands(bands, helpersWanted, &CallBand<decltype(runBand)>, &runBand);
  }

  // Output bytes that make a helper worth waking, measured on a loaded machine: a 1080p 'yuvs'
  // picture (4.1 MB) is written on two threads, a 4K one on up to eight.
  static constexpr size_t kBytesPerThread = 2000000;

 private:
  using BandCall = void (*)(const void* context, int band, int thread);
  template <typename F>
  static void CallBand(const void* context, int band, int thread) {
    (*static_cast<const F*>(context))(band, thread);
  }

  // Rows per band (a multiple of `align`), 0 for no rows.
  int BandRows(int rows, int align, size_t rowBytes) const;
  int HelpersFor(int rows, size_t rowBytes) const;
  void RunBands(int bands, int helpersWanted, BandCall call, const void* context);
  void StartHelpers();
  void HelperLoop(int thread);
  // Runs bands of job number `job` until none is left to take.
  void TakeBands(uint32_t job, BandCall call, const void* context, int bands, int thread);

  // Set once in the constructor.
  const int threads;
  const size_t bytesPerThread;
  // Run's thread only.
  std::vector<std::thread> helpers;
  bool helpersTried = false;

  // Bands are taken and counted with these alone: `claim` holds the job's number (high half)
  // and its next band (low half); `bandsLeft` the job's bands not yet finished.
  std::atomic<uint64_t> claim{0};
  std::atomic<int> bandsLeft{0};

  // Guarded by `mutex`: the job posted last, and the helpers' wake-ups.
  std::mutex mutex;
  std::condition_variable jobPosted;
  std::condition_variable jobDone;
  uint32_t jobsPosted = 0;
  BandCall jobCall = nullptr;
  const void* jobContext = nullptr;
  int bandCount = 0;
  int wakeTickets = 0;  // helpers still to join the job posted last
  bool stopping = false;
};

}  // namespace qts::codec
