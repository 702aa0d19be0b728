// The exported entry points. No exception leaves them.
#include "plugin/exports.h"

#include "plugin/diagnostic_log.h"
#include "plugin/hresult.h"
#include "plugin/open_close.h"
#include "plugin/print_context.h"
#include "plugin/wide_args.h"
#include "device/supported_devices.h"

using namespace jex;

extern "C" int32_t JEX_CALL InitializePrint(const jex_wchar* printerName, const jex_wchar* portName, int32_t number,
                                            void** context) {
  try {
    return OpenPrinter(AsCore(printerName), AsCore(portName), number, context);
  } catch (...) {
    return E_FAIL;
  }
}

extern "C" int32_t JEX_CALL PrintFile(jex_wchar*, const jex_wchar*, const jex_wchar*, int32_t, void*, void**) {
  return E_FAIL;  // printing is not built yet
}

extern "C" int32_t JEX_CALL Query(const jex_wchar*, const jex_wchar*, jex_wchar*, uint32_t*, void**) {
  return E_FAIL;  // queries are not built yet
}

extern "C" int32_t JEX_CALL Cleanup(const jex_wchar* text1, const jex_wchar* text2, int32_t number, void** context) {
  try {
    return ClosePrinter(AsCore(text1), AsCore(text2), number, context);
  } catch (...) {
    return S_OK;
  }
}

extern "C" int32_t JEX_CALL GetUploadProgress(void** context, uint64_t* bytesSent, uint64_t* bytesTotal) {
  if (!context || !*context || !bytesSent || !bytesTotal) return E_INVALIDARG;
  auto* printContext = static_cast<PrintContext*>(*context);
  *bytesSent = printContext->uploadBytesSent.load();
  *bytesTotal = printContext->uploadBytesTotal.load();
  return S_OK;
}
