// The exported entry points: the core's results as HRESULT. No exception
// leaves them.
#include <jexserial/jexserial.h>

#include "api/hresult.h"
#include "api/open_close.h"
#include "api/wide_args.h"
#include "base/diagnostic_log.h"
#include "link/print_file.h"
#include "query/query_dispatcher.h"
#include "state/print_context.h"

using namespace jex;

extern "C" int32_t JEX_CALL InitializePrint(const jex_wchar* printerName, const jex_wchar* portName, int32_t number,
                                            void** context) {
  // Each name passes through AsCore, which only reinterprets the pointer, so a null reaches
  // OpenPrinter as null and is refused there.
  try {
    return ToHresult(OpenPrinter(AsCore(printerName), AsCore(portName), number, context));
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL PrintFile(jex_wchar* jobPath, const jex_wchar* text2, const jex_wchar* text3,
                                      int32_t jobNumber, void* /*unused*/, void** context) {
  try {
    // A null context argument and a null pointer behind it both reach RunPrintFile as a null
    // PrintContext.
    return ToHresult(RunPrintFile(AsCore(jobPath), AsCore(text2), AsCore(text3), jobNumber,
                                  context ? static_cast<PrintContext*>(*context) : nullptr));
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL Query(const jex_wchar* key, const jex_wchar* argument, jex_wchar* output,
                                  uint32_t* capacity, void** context) {
  try {
    // Unlike PrintFile, this hands on the host's own pointer slot, not the context it points to.
    return ToHresult(AnswerQuery(AsCore(key), AsCore(argument), AsCore(output), capacity, context));
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL Cleanup(const jex_wchar* text1, const jex_wchar* text2, int32_t number, void** context) {
  try {
    return ToHresult(ClosePrinter(AsCore(text1), AsCore(text2), number, context));
  } catch (...) {
    // ClosePrinter answers nothing but Ok, and an exception is reported the same way, so the host
    // sees S_OK from Cleanup in every case.
    return S_OK;
  }
}

extern "C" int32_t JEX_CALL GetUploadProgress(void** context, uint64_t* bytesSent, uint64_t* bytesTotal) {
  // Both outputs are checked before either is written, so a refused call leaves them as they were.
  if (!context || !*context || !bytesSent || !bytesTotal) return E_INVALIDARG;
  // The counters are read one after the other, so during an upload the pair is not a single
  // snapshot.
  auto* printContext = static_cast<PrintContext*>(*context);
  *bytesSent = printContext->uploadBytesSent.load();
  *bytesTotal = printContext->uploadBytesTotal.load();
  return S_OK;
}

extern "C" int32_t JEX_CALL GetJobParameters(void** context, int32_t* skipLine, int32_t* printBedWidth) {
  // Only the context is checked here. The two output pointers go on to ReadJobParameters as they
  // are.
  if (!context || !*context) return E_INVALIDARG;
  try {
    return ToHresult(ReadJobParameters(static_cast<PrintContext*>(*context), skipLine, printBedWidth));
  } catch (...) {
    return E_FAIL;
  }
}
