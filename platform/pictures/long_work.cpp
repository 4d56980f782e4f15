#include "platform/long_work.h"

#include <atomic>

namespace platform {
namespace {

// The filter engine and the pictures in memory know nothing of windows; the
// toolkit, once up, tells them how to keep its windows alive.
std::atomic<LongWorkRunner> runner{nullptr};

}  // namespace

void SetLongWorkRunner(LongWorkRunner newRunner) { runner.store(newRunner); }

void KeepAliveDuring(const std::function<void()>& work) {
  if (const LongWorkRunner run = runner.load()) {
    run(work);
    return;
  }
  // Nothing may leave the platform layer by an exception; work that fails
  // says so in the results it leaves behind.
  try {
    work();
  } catch (...) {
  }
}

}  // namespace platform
