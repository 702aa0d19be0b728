// A small host for end-to-end runs: loads the plug-in library the way the
// spooler does (LoadLibraryW on Windows, dlopen elsewhere), opens one printer,
// asks for its capabilities, prints one job, follows the job status and closes
// the printer. One line per step goes to stdout, so that a script can check the
// results and compare the runs of the Windows and the Linux build.
//
//   jexhost [--library PATH] [--printer NAME] [--capabilities FILE]
//           [--polls N] [--more-queries] PORTNAME JOBFILE
//
// --more-queries: after the job, the cancel, G-code, connect, disconnect and an
// unknown key as well (the unknown key's E_FAIL counts as expected).
//
// Exit status: 0 when every call returned S_OK, 1 when one did not, 2 for a
// usage or loading error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <jexserial/jexserial.h>

namespace {

typedef jex_wchar HostChar;
static_assert(sizeof(HostChar) == 2, "the library takes UTF-16 text");

// The four exports and the progress call, as the public header declares them.
typedef decltype(&::InitializePrint) InitializePrintFn;
typedef decltype(&::PrintFile) PrintFileFn;
typedef decltype(&::Query) QueryFn;
typedef decltype(&::Cleanup) CleanupFn;
typedef decltype(&::GetUploadProgress) GetUploadProgressFn;

using Text = std::basic_string<HostChar>;

// Counts UTF-16 units with the terminating zero, so the longest path that fits has 259.
constexpr size_t kPathUnits = 260;  // the spooler's job path buffer

// UTF-8 to UTF-16 and back; bad bytes become U+FFFD.
Text FromUtf8(const std::string& in) {
  Text out;
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // This default with length 1 stays for a byte that can start no sequence, such as a stray
    // continuation byte, so the loop moves on by one byte.
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (c < 0x80) code = c;
    else if ((c >> 5) == 6) length = 2, code = c & 0x1F;
    else if ((c >> 4) == 14) length = 3, code = c & 0x0F;
    else if ((c >> 3) == 30) length = 4, code = c & 0x07;
    if (length > 1) {
      // A sequence cut off by the end of the input is given up before in[i + k] could read past
      // it.
      if (i + length > in.size()) length = 1, code = 0xFFFD;
      // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then
      // 0x20AC. A byte that is no continuation sets length back to 1, so just the lead byte is
      // replaced and the following bytes are decoded on their own.
      for (size_t k = 1; k < length && code != 0xFFFD; ++k) {
        unsigned char next = static_cast<unsigned char>(in[i + k]);
        if ((next >> 6) != 2) length = 1, code = 0xFFFD;
        else code = (code << 6) | (next & 0x3F);
      }
    }
    i += length;
    if (code >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair. For U+1F600 the rest is
      // 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      code -= 0x10000;
      out.push_back(static_cast<HostChar>(0xD800 + (code >> 10)));
      out.push_back(static_cast<HostChar>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<HostChar>(code));
    }
  }
  return out;
}

std::string ToUtf8(const HostChar* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    // A high surrogate is joined with the next unit if that is a low one, and the extra ++i skips
    // the unit used up. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The length test
    // keeps text[i + 1] inside the text.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < length) {
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::string ToUtf8(const HostChar* text) {
  // Needs zero-terminated text and has no test for a null pointer.
  size_t length = 0;
  while (text[length] != 0) ++length;
  return ToUtf8(text, length);
}

// A file for writing, by its UTF-8 name.
FILE* OpenForWriting(const std::string& path) {
#if defined(_WIN32)
  // The narrow fopen would take the name in the C library's code page, so the name is widened
  // first. Both branches return null on failure, which the caller has to test.
  return _wfopen(FromUtf8(path).c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Entry points found by Load, null where the library has no such symbol. The module handle is not
// kept, so the library stays loaded until the process ends.
struct Library {
  InitializePrintFn initializePrint = nullptr;
  PrintFileFn printFile = nullptr;
  QueryFn query = nullptr;
  CleanupFn cleanup = nullptr;
  GetUploadProgressFn getUploadProgress = nullptr;  // optional
};

// A symbol's address as the function type the host declares for it.
template <typename Function, typename Address>
Function As(Address address) {
  // Windows hands in a FARPROC and dlopen's side a void*. The step through void* serves both, and
  // a null address stays null.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

#if defined(_WIN32)
// Fails just when the library itself cannot be loaded. A missing export leaves its pointer null
// for Run to judge, since one of them is optional.
bool Load(const std::string& path, Library* library) {
  const Text wide = FromUtf8(path);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (!module) {
    std::printf("LoadLibraryW %s failed: %lu\n", path.c_str(), GetLastError());
    return false;
  }
  library->initializePrint = As<InitializePrintFn>(GetProcAddress(module, "InitializePrint"));
  library->printFile = As<PrintFileFn>(GetProcAddress(module, "PrintFile"));
  library->query = As<QueryFn>(GetProcAddress(module, "Query"));
  library->cleanup = As<CleanupFn>(GetProcAddress(module, "Cleanup"));
  library->getUploadProgress = As<GetUploadProgressFn>(GetProcAddress(module, "GetUploadProgress"));
  return true;
}
#else
bool Load(const std::string& path, Library* library) {
  // RTLD_NOW resolves the library's function references here, so an unresolved symbol fails the
  // load and not a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
  // afterwards.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("dlopen %s failed: %s\n", path.c_str(), dlerror());
    return false;
  }
  library->initializePrint = As<InitializePrintFn>(dlsym(module, "InitializePrint"));
  library->printFile = As<PrintFileFn>(dlsym(module, "PrintFile"));
  library->query = As<QueryFn>(dlsym(module, "Query"));
  library->cleanup = As<CleanupFn>(dlsym(module, "Cleanup"));
  library->getUploadProgress = As<GetUploadProgressFn>(dlsym(module, "GetUploadProgress"));
  return true;
}
#endif

struct Options {
  // Empty means the platform's default name, chosen in Run.
  std::string library;
  std::string printer = "JEX Test Printer";
  // Empty means that no file is written.
  std::string capabilitiesFile;
  // Upper limit on the status queries. With 50 ms of sleep after each, 8 of them give a job at
  // least 400 ms. Zero, or text that atoi reads as zero, skips the status loop.
  int polls = 8;
  bool moreQueries = false;
  std::string port;
  std::string job;
};

bool Parse(const std::vector<std::string>& args, Options* options) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that takes a value matches only with another argument behind it, and takes that
    // argument whatever it looks like. A trailing --polls therefore falls through to the test for
    // a leading "--" and is refused as unknown.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--library" && hasValue) options->library = args[++i];
    else if (arg == "--printer" && hasValue) options->printer = args[++i];
    else if (arg == "--capabilities" && hasValue) options->capabilitiesFile = args[++i];
    else if (arg == "--polls" && hasValue) options->polls = std::atoi(args[++i].c_str());
    else if (arg == "--more-queries") options->moreQueries = true;
    else if (arg.rfind("--", 0) == 0) return false;
    else plain.push_back(arg);
  }
  // Port and job file are told apart by their order alone. Options may stand before, between or
  // after them.
  if (plain.size() != 2) return false;
  options->port = plain[0];
  options->job = plain[1];
  return true;
}

// Reduces a result to one bit, so that the steps can be joined with |= into the exit status.
// Anything but S_OK counts as failed.
int Status(int32_t result) { return result == 0 ? 0 : 1; }

// One Query call with a buffer of the size the library asks for.
int32_t QueryText(const Library& library, const char* key, void** context, std::string* answer) {
  // The key goes to the library twice, first without a buffer to learn the size and then with one.
  // This holds for action keys such as JobCancel as well. If the size call fails, its result is
  // returned and the answer stays as it was.
  const Text wideKey = FromUtf8(key);
  const Text empty;
  uint32_t capacity = 0;
  int32_t result = library.query(wideKey.c_str(), empty.c_str(), nullptr, &capacity, context);
  if (result != 0) return result;
  // The extra zeroed unit ends the text for ToUtf8 even if the library fills the whole capacity
  // with characters.
  std::vector<HostChar> buffer(capacity + 1, 0);
  // The size is passed by address, so a copy goes in and capacity keeps the size of the buffer.
  uint32_t size = capacity;
  result = library.query(wideKey.c_str(), empty.c_str(), buffer.data(), &size, context);
  *answer = ToUtf8(buffer.data());
  return result;
}

int Run(const Options& options) {
  Library library;
#if defined(_WIN32)
  const std::string path = options.library.empty() ? "jexserial.dll" : options.library;
#else
  const std::string path = options.library.empty() ? "libjexserial.so" : options.library;
#endif
  // Loading errors and missing exports give status 2, so a script can tell them from a failed
  // call, which gives 1.
  if (!Load(path, &library)) return 2;
  if (!library.initializePrint || !library.printFile || !library.query || !library.cleanup) {
    std::printf("the library lacks one of InitializePrint, PrintFile, Query, Cleanup\n");
    return 2;
  }
  // Once set it stays set: a later success does not clear it, and the steps after a failed one
  // still run and print their lines.
  int failed = 0;

  const Text printer = FromUtf8(options.printer);
  const Text port = FromUtf8(options.port);
  // InitializePrint fills this slot. The later calls get its address, and Cleanup comes last with
  // the same slot.
  void* context = nullptr;
  int32_t result = library.initializePrint(printer.c_str(), port.c_str(), 1, &context);
  std::printf("InitializePrint 0x%08X\n", static_cast<uint32_t>(result));
  // Every later step works on the opened printer, so the run ends here without one.
  if (result != 0) return 1;

  std::string capabilities;
  result = QueryText(library, "\\Printer.3DPrint:GetDeviceCapabilities", &context, &capabilities);
  std::printf("GetDeviceCapabilities 0x%08X %zu bytes\n", static_cast<uint32_t>(result), capabilities.size());
  failed |= Status(result);
  // The file is written after a failed query too. If the size call already failed, it comes out
  // empty.
  if (!options.capabilitiesFile.empty()) {
    if (FILE* out = OpenForWriting(options.capabilitiesFile)) {
      std::fwrite(capabilities.data(), 1, capabilities.size(), out);
      std::fclose(out);
    } else {
      std::printf("cannot write %s\n", options.capabilitiesFile.c_str());
      failed = 1;
    }
  }

  // The spooler hands over a fixed buffer that the library may rewrite.
  Text job = FromUtf8(options.job);
  // The test has to come before the resize below, which would cut a longer path without notice.
  // 259 units pass, 260 would leave no room for the zero.
  if (job.size() >= kPathUnits) {
    std::printf("the job path is longer than %zu characters\n", kPathUnits - 1);
    // The printer is open by now, so this early exit has to close it as well.
    library.cleanup(FromUtf8("").c_str(), FromUtf8("").c_str(), 0, &context);
    return 2;
  }
  // Fills the rest with zeros, which ends the path and gives the library all 260 units to write
  // to.
  job.resize(kPathUnits, 0);
  const Text document = FromUtf8("e2e document");
  const Text ticket = FromUtf8("e2e ticket");
  result = library.printFile(job.data(), document.c_str(), ticket.c_str(), 7, nullptr, &context);
  std::printf("PrintFile 0x%08X\n", static_cast<uint32_t>(result));
  // Printed after the call to show a path the library has rewritten. The conversion stops at the
  // first zero, so the padding is left out.
  std::printf("JobPath %s\n", ToUtf8(job.c_str()).c_str());
  failed |= Status(result);

  if (library.getUploadProgress) {
    uint64_t sent = 0;
    uint64_t total = 0;
    result = library.getUploadProgress(&context, &sent, &total);
    // uint64_t is a different type on different platforms; the casts make the arguments fit %llu
    // on each.
    std::printf("GetUploadProgress 0x%08X %llu of %llu\n", static_cast<uint32_t>(result),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
    failed |= Status(result);
  }

  // Follow the job until the printer reports it completed.
  for (int poll = 0; poll < options.polls; ++poll) {
    std::string status;
    result = QueryText(library, "\\Printer.3DPrint:JobStatus", &context, &status);
    std::printf("JobStatus 0x%08X %s\n", static_cast<uint32_t>(result), status.c_str());
    failed |= Status(result);
    // The answer is compared as exact text, including the space after the colon. Running out of
    // polls before the job completes is not counted as a failure.
    if (result != 0 || status == "{\"Status\": \"Completed\"}") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  if (options.moreQueries) {
    for (const char* key : {"\\Printer.3DPrint:JobCancel", "\\Printer.3DPrint:GCode", "\\Printer.3DPrint:Connect",
                            "\\Printer.3DPrint:Disconnect"}) {
      std::string answer;
      result = QueryText(library, key, &context, &answer);
      // Prints the part of the key after the colon, such as JobCancel. The keys in this list all
      // contain one, so strchr finds it.
      std::printf("%s 0x%08X %s\n", std::strchr(key, ':') + 1, static_cast<uint32_t>(result), answer.c_str());
      failed |= Status(result);
    }
    std::string answer;
    result = QueryText(library, "\\Printer.3DPrint:NoSuchKey", &context, &answer);
    std::printf("NoSuchKey 0x%08X\n", static_cast<uint32_t>(result));
    // Status cannot be used here, because S_OK would be the wrong answer: an unknown key has to
    // give E_FAIL.
    if (result != static_cast<int32_t>(0x80004005u)) failed = 1;
  }

  const Text empty;
  result = library.cleanup(empty.c_str(), empty.c_str(), 0, &context);
  std::printf("Cleanup 0x%08X\n", static_cast<uint32_t>(result));
  failed |= Status(result);
  return failed;
}

int Main(const std::vector<std::string>& args) {
  Options options;
  if (!Parse(args, &options)) {
    // The usage text goes to stderr and leaves stdout to the step lines that a script compares.
    std::fprintf(stderr,
                 "usage: jexhost [--library PATH] [--printer NAME] [--capabilities FILE] [--polls N] "
                 "[--more-queries] PORTNAME JOBFILE\n");
    return 2;
  }
  const int status = Run(options);
  std::fflush(stdout);
  return status;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point receives the arguments as UTF-16, so characters outside the code page
// survive. Turning them into UTF-8 lets both platforms share Parse and Run.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
  return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
