#include "standin/standin_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "standin/standin_runtime.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// Every task runs under IEEE defaults (round to nearest, denormals kept,
// exceptions masked) whatever the host thread has set, and the host's own
// setting is restored afterwards.
struct DefaultFloatingPointMode {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int saved = _mm_getcsr();
  DefaultFloatingPointMode() { _mm_setcsr(0x1F80); }
  ~DefaultFloatingPointMode() { _mm_setcsr(saved); }
#elif defined(__aarch64__)
  uint64_t saved;
  DefaultFloatingPointMode() {
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved));
    const uint64_t mode = saved & ~((uint64_t{1} << 24) | (uint64_t{3} << 22));  // FZ, RMode
    __asm__ volatile("msr fpcr, %0" : : "r"(mode));
  }
  ~DefaultFloatingPointMode() { __asm__ volatile("msr fpcr, %0" : : "r"(saved)); }
#endif
};

struct Job {
  StandinTask task;
  const void* context;
  uint64_t count;
  std::atomic<uint64_t> next{0};
};

void drainJob(Job& job) {
  DefaultFloatingPointMode mode;
  for (uint64_t i = job.next.fetch_add(1, std::memory_order_relaxed); i < job.count;
       i = job.next.fetch_add(1, std::memory_order_relaxed)) {
    job.task(job.context, i);
  }
}

// Threads are started on first use and kept between launches; the pool is a
// function-local static, so its destructor ends and joins them when the
// module is unloaded or the process exits.
struct WorkerPool {
  std::mutex runMutex;  // one job at a time, whichever host thread asks
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::vector<std::thread> threads;
  Job* job = nullptr;
  uint64_t generation = 0;
  unsigned int busy = 0;
  bool stopping = false;

  ~WorkerPool() { stopThreads(); }

  // `seen` starts at the generation current when the thread was made, so a
  // new thread waits for the next job rather than joining a finished one.
  void workerLoop(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      Job* current = job;
      lock.unlock();
      drainJob(*current);
      lock.lock();
      if (--busy == 0) finished.notify_one();
    }
  }

  void stopThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    stopping = false;
  }

  // The caller is one of the workers, so the pool holds one thread fewer.
  void resize(unsigned int workers) {
    const size_t wanted = workers > 0 ? workers - 1 : 0;
    if (threads.size() == wanted) return;
    stopThreads();
    try {
      while (threads.size() < wanted) {
        threads.emplace_back([this, start = generation] { workerLoop(start); });
      }
    } catch (const std::system_error&) {
      // Fewer threads than asked for still compute the same result.
    }
  }

  void run(uint64_t count, StandinTask task, const void* context) {
    std::lock_guard<std::mutex> runLock(runMutex);
    Job current{task, context, count};
    resize(standinWorkerCount());
    if (threads.empty() || count == 1) {
      drainJob(current);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      job = &current;
      busy = static_cast<unsigned int>(threads.size());
      ++generation;
    }
    wake.notify_all();
    drainJob(current);
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return busy == 0; });
    job = nullptr;
  }
};

WorkerPool& workerPool() {
  static WorkerPool pool;
  return pool;
}

std::atomic<unsigned int> requestedWorkers{0};

}  // namespace

void standinSetWorkerCount(unsigned int count) { requestedWorkers.store(count); }

unsigned int standinWorkerCount() {
  const unsigned int requested = requestedWorkers.load();
  if (requested > 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

void standinRunTasks(uint64_t count, StandinTask task, const void* context) {
  if (count == 0) return;
  workerPool().run(count, task, context);
}
