#ifndef JEXSERIAL_JEXSERIAL_H
#define JEXSERIAL_JEXSERIAL_H
/* The library's exported C functions. Wide text is zero-terminated UTF-16:
   wchar_t on Windows, char16_t elsewhere; a context is an opaque pointer the
   host keeps. Each function answers an HRESULT. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
typedef wchar_t jex_wchar;
#define JEX_CALL __cdecl
/* The DLL exports by its .def file as well; a host needs no import marking. */
#if defined(JEX_BUILDING_LIBRARY)
#define JEX_EXPORT __declspec(dllexport)
#else
#define JEX_EXPORT
#endif
#else
typedef char16_t jex_wchar;
#define JEX_EXPORT __attribute__((visibility("default")))
#define JEX_CALL
#endif

JEX_EXPORT int32_t JEX_CALL InitializePrint(const jex_wchar* printerName, const jex_wchar* portName, int32_t number,
                                            void** context);
JEX_EXPORT int32_t JEX_CALL PrintFile(jex_wchar* jobPath, const jex_wchar* text2, const jex_wchar* text3,
                                      int32_t jobNumber, void* unused, void** context);
JEX_EXPORT int32_t JEX_CALL Query(const jex_wchar* key, const jex_wchar* argument, jex_wchar* output,
                                  uint32_t* capacity, void** context);
JEX_EXPORT int32_t JEX_CALL Cleanup(const jex_wchar* text1, const jex_wchar* text2, int32_t number, void** context);

/* Progress of the upload that runs on `context`: bytes of the job sent and in
   all (both 0 when nothing was uploaded yet). S_OK, or E_INVALIDARG. */
JEX_EXPORT int32_t JEX_CALL GetUploadProgress(void** context, uint64_t* bytesSent, uint64_t* bytesTotal);

// What PrintFile would do to a job on `context` now: it leaves lines 1 to
// skipLine - 1 as they are and turns X and Y from line skipLine on half a turn
// about the centre of a square bed printBedWidth millimetres wide. The values
// come from the printer's merged configuration once a capabilities query has
// made one, else skipLine is 30 and the width the catalogue's. S_OK, or
// E_INVALIDARG.
JEX_EXPORT int32_t JEX_CALL GetJobParameters(void** context, int32_t* skipLine, int32_t* printBedWidth);

#ifdef __cplusplus
}
#endif

#endif /* JEXSERIAL_JEXSERIAL_H */
