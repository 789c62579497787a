#pragma once
// A wake-up for one sleeping thread: Signal wakes it, or makes its next wait return at once. Unlike a
// condition variable it needs no mutex, and it costs a system call only where one is unavoidable: the
// waiter's sleep, and a Signal that finds the waiter asleep. A log thread woken once per call of an export
// is thus one futex wait on its side and at most one futex wake on the caller's.

#include <atomic>
#include <cstdint>

namespace qzplatform {

class WakeEvent {
 public:
  // Wakes the waiter, or leaves the signal for its next wait. Any thread may call it.
  void Signal() noexcept;
  // Returns when signalled (at once if a signal is waiting) or after aMilliseconds; one waiter at a time.
  void WaitFor(int aMilliseconds) noexcept;

 private:
  static constexpr std::uint32_t kIdle = 0;
  static constexpr std::uint32_t kSignalled = 1;
  static constexpr std::uint32_t kSleeping = 2;
  std::atomic<std::uint32_t> fState{kIdle};
};

}  // namespace qzplatform
