// Linux only: the figures come from /proc and the printer is the Linux simulator.
#if defined(JEX_HAVE_SIM)
#include "endurance/process_figures.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces the sanitizers with these macros, Clang through __has_feature. That test sits in a
// nested #if because a preprocessor without __has_feature could not parse the call.
#define JEX_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JEX_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(JEX_SANITIZER_ALLOCATOR)
// The sanitizer runtimes' allocator statistics (declared here: GCC does not
// install the sanitizer headers).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace jex::test {

namespace {

// Counts the entries of /proc/self/task, one for each thread, the calling one included. Gives 0 if
// the directory cannot be opened.
int CountThreads() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> descriptors;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return descriptors;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;  // the listing's own descriptor
    char target[512] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator, so the string is built from the returned length. A target
    // longer than 511 bytes is cut, and one that cannot be read is recorded as "?", which keeps
    // the descriptor in the map.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    descriptors[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
  }
  ::closedir(dir);
  return descriptors;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  // The second field of statm counts pages: with 4096-byte pages, 300 resident pages give 300 * 4
  // = 1200 KiB. A failed read gives 0.
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

bool SanitizerAllocator() {
#if defined(JEX_SANITIZER_ALLOCATOR)
  return true;
#else
  return false;
#endif
}

ProcessFigures ProcessFigures::Take() {
  ProcessFigures figures;
  figures.descriptors = OpenDescriptors();
  figures.threads = CountThreads();
  figures.residentKb = ResidentKb();
#if defined(JEX_SANITIZER_ALLOCATOR)
  // Read last, so the figure includes the descriptor map built above.
  figures.liveHeapBytes = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#endif
  return figures;
}

// A number that now leads to another target appears twice: if 5 went from /dev/pts/1 to /tmp/a,
// the result holds "opened 5 -> /tmp/a" and "closed 5 -> /dev/pts/1". A descriptor closed and
// reopened on the same number and target does not show.
std::vector<std::string> DescriptorChanges(const ProcessFigures& before, const ProcessFigures& after) {
  std::vector<std::string> changes;
  for (const auto& [fd, target] : after.descriptors) {
    auto old = before.descriptors.find(fd);
    if (old == before.descriptors.end() || old->second != target)
      changes.push_back("opened " + std::to_string(fd) + " -> " + target);
  }
  for (const auto& [fd, target] : before.descriptors) {
    auto now = after.descriptors.find(fd);
    if (now == after.descriptors.end() || now->second != target)
      changes.push_back("closed " + std::to_string(fd) + " -> " + target);
  }
  return changes;
}

int SettledThreads(int expected) {
  int count = CountThreads();
  // At most 200 waits of 10 ms. A count below the expected one is waited on too, and the last
  // count is returned either way, so the caller has to compare it.
  for (int i = 0; i < 200 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = CountThreads();
  }
  return count;
}

}  // namespace jex::test
#endif  // defined(JEX_HAVE_SIM)
