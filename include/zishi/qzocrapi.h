/* The host OCR API's path service, as zishi imports it.
 *
 * MakeSystemPathDataW turns a model file's bare name ("sctree.dat") into the
 * NUL-terminated UTF-16 path under which the file is opened.  The returned
 * string belongs to the path service and stays valid until its next call.
 * A null result means the file cannot be located.
 *
 * zishi ships a stand-in of its own (QZOCRAPI.DLL, libqzocrapi.so) that maps a
 * name to ZISHI_DATA_DIR/name, or, when ZISHI_DATA_DIR is unset, to the folder
 * "models" beside the stand-in library itself.
 */
#ifndef ZISHI_QZOCRAPI_H
#define ZISHI_QZOCRAPI_H

#if defined(_WIN32)
typedef wchar_t ZishiChar16;
#  define QZOCRAPI_CALL __stdcall
#  if defined(QZOCRAPI_BUILDING)
#    define QZOCRAPI_API
#  else
#    define QZOCRAPI_API __declspec(dllimport)
#  endif
#else
#  if !defined(__cplusplus)
#    include <uchar.h>
#  endif
typedef char16_t ZishiChar16;
#  define QZOCRAPI_CALL
#  define QZOCRAPI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

QZOCRAPI_API const ZishiChar16* QZOCRAPI_CALL MakeSystemPathDataW(const ZishiChar16* name);

#ifdef __cplusplus
}
#endif

#endif /* ZISHI_QZOCRAPI_H */
