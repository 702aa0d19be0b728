// The exported entry points. No exception leaves them.
#include "plugin/exports.h"

#include "link/print_file.h"
#include "plugin/diagnostic_log.h"
#include "plugin/hresult.h"
#include "plugin/open_close.h"
#include "plugin/print_context.h"
#include "plugin/wide_args.h"
#include "query/query_dispatcher.h"

using namespace jex;

extern "C" int32_t JEX_CALL InitializePrint(const jex_wchar* printerName, const jex_wchar* portName, int32_t number,
                                            void** context) {
  try {
    // Arguments go on unchecked; OpenPrinter judges them and fills `context`.
    return OpenPrinter(AsCore(printerName), AsCore(portName), number, context);
  } catch (...) {
    // An exception must not cross the C interface into the host, so it becomes a plain failure
    // code.
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL PrintFile(jex_wchar* jobPath, const jex_wchar* text2, const jex_wchar* text3,
                                      int32_t jobNumber, void* /*unused*/, void** context) {
  try {
    // A null `context` and a pointer to null both arrive as a null PrintContext, which
    // RunPrintFile has to handle.
    return RunPrintFile(AsCore(jobPath), AsCore(text2), AsCore(text3), jobNumber,
                        context ? static_cast<PrintContext*>(*context) : nullptr);
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL Query(const jex_wchar* key, const jex_wchar* argument, jex_wchar* output,
                                  uint32_t* capacity, void** context) {
  try {
    // `capacity` and `context` are handed on as they come, null included.
    return AnswerQuery(AsCore(key), AsCore(argument), AsCore(output), capacity, context);
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL Cleanup(const jex_wchar* text1, const jex_wchar* text2, int32_t number, void** context) {
  try {
    return ClosePrinter(AsCore(text1), AsCore(text2), number, context);
  } catch (...) {
    // Unlike the other entry points, closing reports success even after an exception, so the host
    // never sees a failed cleanup.
    return S_OK;
  }
}

// Takes no lock and can be polled during an upload. The counters are loaded one after the other,
// so the pair is not a single snapshot.
extern "C" int32_t JEX_CALL GetUploadProgress(void** context, uint64_t* bytesSent, uint64_t* bytesTotal) {
  if (!context || !*context || !bytesSent || !bytesTotal) return E_INVALIDARG;
  auto* printContext = static_cast<PrintContext*>(*context);
  *bytesSent = printContext->uploadBytesSent.load();
  *bytesTotal = printContext->uploadBytesTotal.load();
  return S_OK;
}

extern "C" int32_t JEX_CALL GetJobParameters(void** context, int32_t* skipLine, int32_t* printBedWidth) {
  // Only the context is checked here; the two output pointers are passed on as given.
  if (!context || !*context) return E_INVALIDARG;
  try {
    return ReadJobParameters(static_cast<PrintContext*>(*context), skipLine, printBedWidth);
  } catch (...) {
    return E_FAIL;
  }
}
