// Linux only: the calls run against the Linux simulator.
#if defined(JEX_HAVE_SIM)
#include "endurance/host_calls.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace jex::test {

namespace {

// Ends the process with _Exit, which runs no destructors or exit handlers, so nothing is torn down
// under the thread that is still inside the call. The message is flushed by hand for the same
// reason.
[[noreturn]] void Hang(const char* what, long long ms) {
  std::fprintf(stderr, "HANG: %s did not return within %lld ms\n", what, ms);
  std::fflush(stderr);
  std::_Exit(99);
}

template <class Result, class Call>
Result Bounded(const char* what, std::chrono::seconds bound, Call call) {
  // A plain thread with a packaged_task rather than std::async, whose future would block in its
  // destructor until the call returned. The callers' lambdas capture by reference, which holds
  // because this function returns only after the join.
  std::packaged_task<Result()> task(std::move(call));
  std::future<Result> result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(bound) != std::future_status::ready)
    Hang(what, std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
  worker.join();
  // Hands over the call's result, or rethrows here an exception that the call threw on the worker.
  return result.get();
}

}  // namespace

int32_t HostOpen(const std::u16string& printerName, const std::u16string& portName, int32_t number, void** context) {
  return Bounded<int32_t>("InitializePrint", kOpenBound,
                          [&] { return InitializePrint(W(printerName), W(portName), number, context); });
}

HostAnswer QueryHere(const char16_t* key, uint32_t units, void** context) {
  std::u16string output(units, u'\0');
  uint32_t capacity = units;
  HostAnswer answer;
  answer.result = Query(W(key), W(u""), reinterpret_cast<jex_wchar*>(output.data()), &capacity, context);
  // Assigning from c_str() cuts the text at its first zero; if the call filled every unit, the
  // string's own terminator ends it.
  answer.text = output.c_str();
  return answer;
}

HostAnswer HostQuery(const char16_t* key, uint32_t units, void** context) {
  return Bounded<HostAnswer>("Query", kQueryBound, [&] { return QueryHere(key, units, context); });
}

int32_t HostPrint(std::u16string& jobPath, int32_t jobNumber, void** context) {
  return Bounded<int32_t>("PrintFile", kPrintBound, [&] {
    return PrintFile(reinterpret_cast<jex_wchar*>(jobPath.data()), W(u"doc"), W(u"ticket"), jobNumber, nullptr,
                     context);
  });
}

int32_t HostCleanup(void** context) {
  return Bounded<int32_t>("Cleanup", kQueryBound, [&] { return Cleanup(W(u""), W(u""), 0, context); });
}

void AwaitOrAbort(const char* what, std::chrono::milliseconds bound, const std::function<bool()>& finished) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so work that finishes during the last sleep still
  // counts. It runs on the calling thread while the others work, so it must read only what is safe
  // to share, such as atomics.
  while (!finished()) {
    if (std::chrono::steady_clock::now() >= deadline) Hang(what, bound.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace jex::test
#endif  // defined(JEX_HAVE_SIM)
