#pragma once
// What the test process holds at a moment: its open descriptors (number and
// target), its threads, its resident memory and, in a sanitizer build, the heap
// bytes the sanitizer's allocator has handed out and not got back. The
// endurance tests compare these between cycles.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace jex::test {

struct ProcessFigures {
  std::map<int, std::string> descriptors;
  int threads = 0;
  long residentKb = 0;
  // -1 where no sanitizer allocator runs (a plain build, where resident memory
  // is the measure instead).
  long long liveHeapBytes = -1;

  static ProcessFigures Take();
};

// True in a build with AddressSanitizer or ThreadSanitizer, whose allocators
// hold freed memory back for a while, so that resident memory grows without a
// leak; liveHeapBytes is the measure there.
bool SanitizerAllocator();

// The descriptors open in `after` that were not open, to the same target, in
// `before`, and those that were and are no longer, as "fd -> target" lines.
std::vector<std::string> DescriptorChanges(const ProcessFigures& before, const ProcessFigures& after);

// The thread count once threads that have just ended are no longer listed:
// waits up to two seconds for it to come down to `expected`.
int SettledThreads(int expected);

}  // namespace jex::test
