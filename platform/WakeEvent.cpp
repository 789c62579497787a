#include "platform/WakeEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qzplatform {
namespace {

long Futex(std::atomic<std::uint32_t>& aWord, int aOperation, std::uint32_t aValue,
           const timespec* aTimeout) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&aWord), aOperation, aValue, aTimeout, nullptr,
                   0);
}

}  // namespace

void WakeEvent::Signal() noexcept {
  if (fState.exchange(kSignalled) == kSleeping) Futex(fState, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

void WakeEvent::WaitFor(int aMilliseconds) noexcept {
  std::uint32_t expected = kIdle;
  // A signal already given is taken without sleeping.
  if (!fState.compare_exchange_strong(expected, kSleeping)) {
    fState.store(kIdle);
    return;
  }
  const timespec timeout{aMilliseconds / 1000, static_cast<long>(aMilliseconds % 1000) * 1000000L};
  // Sleeps only while the state still says so: a Signal between the mark and the sleep ends it at once.
  Futex(fState, FUTEX_WAIT_PRIVATE, kSleeping, &timeout);
  // Whatever ended the sleep (signal, time-out, interruption), the state starts again from idle; a signal
  // given just now is consumed with it, and the caller looks at its work anyway.
  fState.store(kIdle);
}

}  // namespace qzplatform
