/*
 * Drives the exported Query and PrintFile calls for the tests and turns their results into values
 * to compare. Ask obtains a capacity and hands over to AskWithCapacity for the answer itself.
 * BackgroundPrint uploads on a second thread while the test thread asks, and WaitForJobState polls
 * the context both share, so that a question falls into the wanted phase. The context must outlive
 * the print thread.
 */
#include "query_session.h"

#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "api/hresult.h"
#include "support/temp_dir.h"
#include "support/wide.h"

namespace jex::test {

Answer AskWithCapacity(void** context, const std::u16string& key, uint32_t capacity) {
  Answer answer;
  answer.capacity = capacity;
  // The extra element is a guard: capacity 5 allocates six, and index 5 must still be zero after
  // the call.
  std::vector<char16_t> buffer(capacity + 1, u'\0');
  uint32_t room = capacity;
  answer.result = Query(W(key), W(u"arg"), reinterpret_cast<jex_wchar*>(buffer.data()), &room, context);
  size_t length = 0;
  while (length < capacity && buffer[length] != 0) ++length;
  answer.text.assign(buffer.data(), length);
  // Nothing may be written behind the capacity.
  EXPECT_EQ(buffer[capacity], u'\0') << U8(key);
  return answer;
}

Answer Ask(void** context, const std::u16string& key) {
  uint32_t capacity = 0;
  const int32_t sized = Query(W(key), W(u"arg"), nullptr, &capacity, context);
  if (sized != S_OK) {
    Answer answer;
    answer.result = sized;
    return answer;
  }
  return AskWithCapacity(context, key, capacity);
}

BackgroundPrint::BackgroundPrint(PrinterRig& rig, void** context, const std::string& job, int32_t jobNumber)
    : jobPath_(rig.WriteJob("job.gcode", job)) {
  // Started in the body, once every member is initialised; result_ is declared after thread_, so
  // its initialiser could otherwise overwrite the thread's result.
  thread_ = std::thread([this, context, jobNumber] {
    result_ = PrintFile(W(jobPath_), W(u"doc"), W(u"ticket"), jobNumber, nullptr, context);
  });
}

BackgroundPrint::~BackgroundPrint() {
  // A test that returns early on a failed ASSERT gets here unjoined, and destroying a joinable
  // std::thread terminates the process.
  if (thread_.joinable()) thread_.join();
}

int32_t BackgroundPrint::Join() {
  if (thread_.joinable()) thread_.join();
  return result_;
}

bool WaitForJobState(PrintContext& context, int32_t state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (context.jobState.load() != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

jex::sim::Settings SlowUploadSettings() {
  jex::sim::Settings settings = SimModel("plus");
  settings.replyDelayMs = 300;
  return settings;
}

// The division rounds down, hence the added layer: 4 packets give 32768 / 600 = 54, plus 1, so 55
// layers.
std::string JobOfPackets(int packets) {
  // A layer of SampleJob is about 600 bytes.
  return SampleJob(packets * 8192 / 600 + 1);
}

std::string XmlProblems(const TempDir& dir, const std::u16string& text) {
  const std::string path = dir.File("answer.xml");
  WriteTextFile(path, U8(text));
  const std::string command = "xmllint --noout '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "xmllint could not be started";
  std::string output;
  std::array<char, 512> chunk;
  while (fgets(chunk.data(), static_cast<int>(chunk.size()), pipe)) output += chunk.data();
  // This is a wait status, not the plain exit code; only zero means success.
  const int status = pclose(pipe);
  if (status == 0) return {};
  return output.empty() ? "xmllint failed with status " + std::to_string(status) : output;
}

std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t from = text.find(begin);
  if (from == std::string::npos) return {};
  const size_t start = from + begin.size();
  const size_t to = text.find(end, start);
  if (to == std::string::npos) return {};
  return text.substr(start, to - start);
}

}  // namespace jex::test
#endif
