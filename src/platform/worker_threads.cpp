#include "platform/worker_threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_services.h"

namespace {

std::atomic<unsigned> fixed_count{0};
std::atomic<long> threads_allowed{-1};

constexpr unsigned kMostThreads = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A whole number in decimal digits, perhaps with a minus sign and leading
// zeros, with blanks (spaces, tabs, line ends) before and after it or not;
// false for anything else.  The same rule serves the user's variable and
// the one-line files of the kernel, which end in a line feed.
bool parse_count(std::string_view text, long long* value) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end && !text.empty();
}

unsigned cpus_for_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0)
    return 0;
  long long cpus = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<long long>(cpus, kMostThreads));
}

unsigned tighter(unsigned limit, unsigned other) {
  if (limit == 0)
    return other;
  return other == 0 ? limit : std::min(limit, other);
}

std::string text_of(const std::string& name) {
  std::string text;
  return read_small_text_file(name.c_str(), &text) ? text : std::string();
}

// The CPU limit of the cgroup the process is in, and of every cgroup above
// it, whichever is tightest; 0 when none is set or none can be read.
unsigned cgroup_cpu_limit() {
  std::string membership = text_of("/proc/self/cgroup");
  unsigned limit = 0;
  std::size_t begin = 0;
  while (begin < membership.size()) {
    std::size_t end = membership.find('\n', begin);
    if (end == std::string::npos)
      end = membership.size();
    std::string line = membership.substr(begin, end - begin);
    begin = end + 1;
    // "hierarchy:controllers:path"; v2 has hierarchy 0 and no controllers.
    std::size_t first = line.find(':');
    std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos)
      continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
    bool version1_cpu =
        ("," + controllers + ",").find(",cpu,") != std::string::npos;
    if (!version2 && !version1_cpu)
      continue;
    for (;;) {
      if (version2) {
        limit = tighter(limit, cpus_of_cgroup2_limit(text_of(
                                   "/sys/fs/cgroup" + path + "/cpu.max")));
      } else {
        for (const char* root :
             {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
          std::string directory = root + path;
          limit = tighter(
              limit,
              cpus_of_cgroup1_limit(text_of(directory + "/cpu.cfs_quota_us"),
                                    text_of(directory + "/cpu.cfs_period_us")));
        }
      }
      if (path.empty() || path == "/")
        break;
      path.erase(path.rfind('/'));
    }
  }
  return limit;
}

unsigned affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  // More CPUs than a cpu_set_t holds, or no answer: the machine's count.
  return std::thread::hardware_concurrency();
}

unsigned machine_thread_count() {
  unsigned requested = requested_thread_count(std::getenv("VELMARIT_THREADS"));
  if (requested != 0)
    return requested;
  unsigned cpus = tighter(affinity_cpus(), cgroup_cpu_limit());
  return std::clamp(cpus, 1u, kMostThreads);
}

// Runs task(worker) and keeps what it threw, for the caller to rethrow.
class GuardedTask {
 public:
  GuardedTask(const std::function<void(unsigned)>& task, unsigned workers)
      : task_(task), failures_(workers) {}

  void operator()(unsigned worker) const {
    try {
      task_(worker);
    } catch (...) {
      failures_[worker] = std::current_exception();
    }
  }

  void rethrow_first() const {
    for (const std::exception_ptr& failure : failures_) {
      if (failure)
        std::rethrow_exception(failure);
    }
  }

 private:
  const std::function<void(unsigned)>& task_;
  mutable std::vector<std::exception_ptr> failures_;
};

// One started thread: the task it runs and the worker it runs it as.
struct StartedThread {
  const GuardedTask* task;
  unsigned worker;
  pthread_t thread{};
};

void* run_started_thread(void* started) {
  const auto* self = static_cast<const StartedThread*>(started);
  (*self->task)(self->worker);
  return nullptr;
}

// Starts |thread| with a stack of kWorkerStackBytes, unless the system (or
// a test standing in for it) refuses.
bool start_thread(StartedThread* thread) {
  long allowed = threads_allowed.load(std::memory_order_relaxed);
  while (allowed >= 0) {
    if (allowed == 0)
      return false;
    // Relaxed: the count orders nothing but itself.
    if (threads_allowed.compare_exchange_weak(allowed, allowed - 1,
                                              std::memory_order_relaxed))
      break;
  }
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0)
    return false;
  bool started =
      ::pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0 &&
      ::pthread_create(&thread->thread, &attributes, run_started_thread,
                       thread) == 0;
  ::pthread_attr_destroy(&attributes);
  return started;
}

// Each thread's first allocation would otherwise make it an arena of its
// own, reserving 64 MiB of address space (128 MiB while it aligns it);
// under a limit on the address space a few of those take what the run's
// buffers need.  Arenas already made stay, and are reused.
void share_the_main_arena_under_an_address_limit() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  struct rlimit limit {};

  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

unsigned worker_thread_count() {
  unsigned fixed = fixed_count.load(std::memory_order_relaxed);
  if (fixed != 0)
    return fixed;
  static const unsigned machine = machine_thread_count();
  return machine;
}

void set_worker_thread_count(unsigned count) {
  fixed_count.store(count, std::memory_order_relaxed);
}

unsigned requested_thread_count(const char* text) {
  long long value = 0;
  if (text == nullptr || !parse_count(text, &value) || value < 1 ||
      value > kMostThreads)
    return 0;
  return static_cast<unsigned>(value);
}

unsigned cpus_of_cgroup2_limit(std::string_view cpu_max) {
  std::size_t blank = cpu_max.find(' ');
  long long quota = 0;
  long long period = 0;
  if (blank == std::string_view::npos ||
      !parse_count(cpu_max.substr(0, blank), &quota) ||
      !parse_count(cpu_max.substr(blank + 1), &period))
    return 0;  // "max ...": no limit
  return cpus_for_quota(quota, period);
}

unsigned cpus_of_cgroup1_limit(std::string_view quota,
                               std::string_view period) {
  long long quota_us = 0;
  long long period_us = 0;
  if (!parse_count(quota, &quota_us) || !parse_count(period, &period_us))
    return 0;
  return cpus_for_quota(quota_us, period_us);
}

void run_on_workers(unsigned workers,
                    const std::function<void(unsigned)>& task) {
  workers = std::max(1u, workers);
  GuardedTask guarded(task, workers);
  share_the_main_arena_under_an_address_limit();
  // Had before any thread starts: the threads see their own entries.
  std::unique_ptr<StartedThread[]> threads(new StartedThread[workers]);
  unsigned started = 1;
  while (started < workers) {
    threads[started] = {&guarded, started};
    if (!start_thread(&threads[started]))
      break;
    ++started;
  }
  guarded(0);
  // The tasks of the threads that could not be started.
  for (unsigned worker = started; worker < workers; ++worker)
    guarded(worker);
  for (unsigned worker = 1; worker < started; ++worker)
    ::pthread_join(threads[worker].thread, nullptr);
  guarded.rethrow_first();
}

void refuse_threads_after(long allowed) {
  threads_allowed.store(allowed, std::memory_order_relaxed);
}

std::size_t slice_start(std::size_t count, unsigned parts, unsigned part) {
  return count / parts * part + std::min<std::size_t>(part, count % parts);
}

unsigned workers_for(std::size_t items, std::size_t items_per_worker) {
  unsigned fixed = fixed_count.load(std::memory_order_relaxed);
  if (fixed != 0)
    return static_cast<unsigned>(std::clamp<std::size_t>(items, 1, fixed));
  std::size_t wanted = items / std::max<std::size_t>(1, items_per_worker);
  return static_cast<unsigned>(
      std::clamp<std::size_t>(wanted, 1, worker_thread_count()));
}

void pause_while_spinning() {
#if defined(__SSE2__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool spin_until_changed(const std::atomic<std::uint32_t>& value,
                        std::uint32_t seen, long most_nanoseconds) {
  // The clock is read every few pauses only: a pause takes from a few to
  // a hundred and more cycles, depending on the processor.
  constexpr unsigned kPausesBetweenLooks = 16;
  const auto give_up = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(most_nanoseconds);
  for (;;) {
    for (unsigned i = 0; i < kPausesBetweenLooks; ++i) {
      // Acquire: the caller reads what the changer wrote before it.
      if (value.load(std::memory_order_acquire) != seen)
        return true;
      pause_while_spinning();
    }
    if (std::chrono::steady_clock::now() >= give_up)
      return false;
  }
}

void wait_for_change(const std::atomic<std::uint32_t>& value,
                     std::uint32_t seen) {
  if (spin_until_changed(value, seen, kMostSpinNanoseconds))
    return;
  // Acquire, as above; wait() returns only once the value has changed.
  value.wait(seen, std::memory_order_acquire);
}
