// Memory running out, on demand: the unit tests replace the global operator
// new, and while a failure is armed the chosen call throws std::bad_alloc
// (or returns null, for the nothrow forms) as a full machine would. This
// reaches what no size check can: the small bookkeeping allocations behind a
// shared owner, a thread's start-up state, a container's growth.
#pragma once

namespace velmora_test {

// Makes the `n`th operator new call from now on fail (1 = the next one);
// 0 disarms. Every call after that one succeeds again. With `thisThreadOnly`
// only the calling thread's calls count and fail, so other threads (a save's
// deflating workers, say) neither move the count nor meet the failure.
void FailNthAllocation(int n, bool thisThreadOnly = false);

// Whether the armed failure has happened.
bool AllocationFailed();

// Arms a failure for its lifetime and disarms it on the way out, so a test
// that stops early leaves no trap for the next one.
class FailingAllocation {
 public:
  explicit FailingAllocation(int n = 1) { FailNthAllocation(n); }
  ~FailingAllocation() { FailNthAllocation(0); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

}  // namespace velmora_test
