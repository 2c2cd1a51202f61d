#include "platform/mapping_faults.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

struct MappingGuard {
  sigjmp_buf* jump = nullptr;
  const unsigned char* begin = nullptr;
  const unsigned char* end = nullptr;
};

// Read by the handler on the faulting thread.  A plain thread-local of
// constant initialisation needs no call to reach, so the handler may.
thread_local MappingGuard guard;

std::mutex scope_mutex;
int live_scopes = 0;

struct sigaction previous_action {};

void hand_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 &&
      previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL &&
      previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }

  // As if we had never handled it: the default action, raised again so
  // that a signal sent by another process also takes it once this handler
  // returns (a fault would simply repeat).
  struct sigaction fallback {};

  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);
}

// A fault the kernel raised (si_code above zero; a signal sent by a process
// has zero or less) for a read by a thread inside its guarded reads comes
// from the mapping: those reads touch nothing else that a file backs.  The
// faulting address is checked where it can be trusted; s390x reports only
// its page, and qemu's s390x emulation no usable address at all, so there
// the thread and the kind of signal decide alone.
void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (guard.jump != nullptr && info->si_code > 0) {
#if defined(__s390x__)
    siglongjmp(*guard.jump, 1);
#else
    // qemu-user (7.2, on x86-64) reports the fault of a 32-bit program a
    // page beyond the byte it read, so a 32-bit program takes the page
    // after its guarded bytes as theirs too.
    constexpr std::uintptr_t kReportedBeyond = sizeof(void*) < 8 ? 4096 : 0;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (at >= reinterpret_cast<std::uintptr_t>(guard.begin) &&
        at < reinterpret_cast<std::uintptr_t>(guard.end) + kReportedBeyond)
      siglongjmp(*guard.jump, 1);
#endif
  }
  hand_on(signal, info, context);
}

}  // namespace

MappingFaultScope::MappingFaultScope() {
  std::lock_guard<std::mutex> lock(scope_mutex);
  if (live_scopes++ > 0)
    return;

  struct sigaction action {};

  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_action);
}

MappingFaultScope::~MappingFaultScope() {
  std::lock_guard<std::mutex> lock(scope_mutex);
  if (--live_scopes > 0)
    return;
  sigaction(SIGBUS, &previous_action, nullptr);
}

void arm_mapping_guard(sigjmp_buf* jump, const void* begin, std::size_t size) {
  guard.begin = static_cast<const unsigned char*>(begin);
  guard.end = guard.begin + size;
  // The bounds first: the handler acts only once the jump is set.
  std::atomic_signal_fence(std::memory_order_release);
  guard.jump = jump;
}

void disarm_mapping_guard() {
  // The guarded reads stay before the guard goes.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guard.jump = nullptr;
}
