/* zishi: recognition of single printed Chinese characters.
 *
 * This header is the library's whole public contract: three functions, the
 * records that cross the boundary, and the result codes.  The Windows build is a
 * 32-bit DLL exporting the three functions (stdcall, undecorated names,
 * ordinals 1 to 3); the Linux build is libzishi.so / libzishi.a with the same
 * functions and native pointers.
 *
 * Lifecycle: LoadChineseLibrary once with a charset kind, RecogChineseChar once
 * per character box, FreeChineseLibrary at the end.  The library keeps one
 * process-wide model and is not thread-safe: the caller serialises every call of
 * the three functions.
 *
 * Model files are found by bare name through the host's path service,
 * MakeSystemPathDataW (see zishi/qzocrapi.h):
 *   kinds 0, 5:  "sccode.uni" "sctree.dat" "scprint.dat" "scserht.dat"
 *                optional "scdist.dat", "scprint2.dat" (kind 5 only),
 *                optional "scuser.dat"
 *   kinds 1, 10: "tccode.uni" "tctree.dat" "tcprint.dat" "tcserht.dat"
 *                optional "tcdist.dat", "hkprint2.dat" (kind 10 only),
 *                optional "tcuser.dat"
 */
#ifndef ZISHI_ZISHI_H
#define ZISHI_ZISHI_H

/* Version of the library and of this header (the build takes its version from
 * here; the shared library's SONAME carries the major number). */
#define ZISHI_VERSION_MAJOR 0
#define ZISHI_VERSION_MINOR 1
#define ZISHI_VERSION_PATCH 0
#define ZISHI_VERSION_STRING "0.1.0"

#include <stdint.h>

#if defined(_WIN32)
#  define ZISHI_CALL __stdcall
#  if defined(ZISHI_BUILDING_LIBRARY)
#    define ZISHI_API
#  else
#    define ZISHI_API __declspec(dllimport)
#  endif
#else
#  define ZISHI_CALL
#  if defined(ZISHI_BUILDING_LIBRARY)
#    define ZISHI_API __attribute__((visibility("default")))
#  else
#    define ZISHI_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Charset kinds. */
enum {
  CHARSET_SC = 0,      /* simplified Chinese, 4390 classes */
  CHARSET_TC = 1,      /* traditional Chinese, 5549 classes */
  CHARSET_SC_EXT = 5,  /* simplified Chinese plus 2509 extension classes */
  CHARSET_TC_HK = 10   /* traditional Chinese plus 4172 Hong Kong classes */
};

/* Result codes, returned as a signed 32-bit integer. */
enum {
  RC_OK = 0,         /* success */
  RC_BAD_ARG = 2,    /* bad kind, options bit 1 set, or a request outside the limits */
  RC_NO_MEMORY = 4,  /* a heap allocation failed */
  RC_BAD_FILE = 16,  /* a model file is short or its header is inconsistent */
  RC_NO_FILE = 17    /* a required model file cannot be opened, or no model is loaded */
};

/* Bits of RecogRequest.options. */
enum {
  OPTION_VERTICAL_TEXT = 0x01, /* glyph from vertical text: horizontal brackets are left out */
  OPTION_RESERVED_MUST_BE_CLEAR = 0x02 /* a request with this bit set is refused */
};

/* Request of LoadChineseLibrary and FreeChineseLibrary.  8 bytes.
 *   offset 0  reserved  belongs to the caller, never read
 *   offset 4  kind      charset kind (0, 1, 5 or 10) */
typedef struct LibraryRequest {
  uint32_t reserved;
  int32_t kind;
} LibraryRequest;

/* Request of RecogChineseChar.
 *   32-bit build (36 bytes)       64-bit build (40 bytes, natural alignment)
 *   0  kind     int32              0  kind
 *   4  options  uint8              4  options
 *   5  -        3 bytes, not read  5  -
 *   8  rows     pointer (4 bytes)  8  rows (8 bytes)
 *   12 top      int32              16 top
 *   16 bottom   int32              20 bottom
 *   20 left     int32              24 left
 *   24 right    int32              28 right
 *   28 extent1  int32              32 extent1
 *   32 extent2  int32              36 extent2
 * rows[y] is the address of image row y: packed 1-bit pixels, pixel x in bit
 * 7 - (x mod 8) of byte x / 8, 1 = ink.  The box is rows top..bottom-1 and
 * columns left..right-1.  The work bitmap side is S = max(extent1, extent2) + 1.
 * Limits (else RC_BAD_ARG, result untouched): -1 <= max(extent1, extent2) <=
 * 65534; for a non-empty box (top < bottom and left < right) rows is not null,
 * top >= 0, left >= 0, bottom - top <= S and right - left <= S.  Only the bytes
 * holding columns left..right-1 of rows top..bottom-1 are read. */
typedef struct RecogRequest {
  int32_t kind;
  uint8_t options;
  uint8_t unused[3];
  const uint8_t* const* rows;
  int32_t top;
  int32_t bottom;
  int32_t left;
  int32_t right;
  int32_t extent1;
  int32_t extent2;
} RecogRequest;

/* Result of RecogChineseChar.  242 bytes in both builds, no tail padding.
 *   0    confidence1  int32       1 when the best candidate stands clearly apart
 *   4    confidence2  int32       1 when it stands apart from the second
 *   8    reserved     16 bits     never written
 *   10   vector       int16 x 96  reduced feature vector, truncated toward zero
 *   202  codes        uint16 x 10 UTF-16 codes, best first, ended by 0xFFFF
 *   222  distances    int16 x 10  0..254 per code, ended by 0x7FFF
 * At most nine candidates are reported.  The main result never writes the
 * positions after its end markers; for kinds 5 and 10 the extension merge then
 * rewrites the arrays and may end them earlier, leaving the main result's
 * entries behind its own markers.  The record is packed to 2 bytes: natural alignment would add two
 * bytes of tail padding, and the caller's record is only 242 bytes long. */
#pragma pack(push, 2)
typedef struct RecogResult {
  int32_t confidence1;
  int32_t confidence2;
  uint16_t reserved;
  int16_t vector[96];
  uint16_t codes[10];
  int16_t distances[10];
} RecogResult;

#pragma pack(pop)

#ifdef __cplusplus
#  define ZISHI_STATIC_ASSERT static_assert
#else
#  define ZISHI_STATIC_ASSERT _Static_assert
#endif
ZISHI_STATIC_ASSERT(sizeof(LibraryRequest) == 8, "LibraryRequest is 8 bytes");
ZISHI_STATIC_ASSERT(sizeof(RecogResult) == 242, "RecogResult is 242 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
ZISHI_STATIC_ASSERT(sizeof(RecogRequest) == 36, "RecogRequest is 36 bytes");
#else
ZISHI_STATIC_ASSERT(sizeof(RecogRequest) == 40, "RecogRequest is 40 bytes");
#endif

/* Fixes the charset of the kind, allocates the model and reads its files.
 * A model already held is released first.
 * Returns RC_OK (model loaded), RC_BAD_ARG (kind not 0, 1, 5, 10; nothing
 * changes), RC_NO_MEMORY, RC_NO_FILE or RC_BAD_FILE (no model is held). */
ZISHI_API int32_t ZISHI_CALL LoadChineseLibrary(const LibraryRequest* request);

/* Releases the held model when the request's kind is valid (whatever kind was
 * loaded); returns RC_OK.  An invalid kind releases nothing: RC_BAD_ARG. */
ZISHI_API int32_t ZISHI_CALL FreeChineseLibrary(const LibraryRequest* request);

/* Recognises the character in the request's box.
 * Returns RC_OK with the result filled; RC_BAD_ARG (bad kind, options bit 1,
 * request limits) or RC_NO_FILE (no model loaded) with the result untouched;
 * RC_NO_MEMORY with the result untouched (work bitmap, user work list) or
 * holding the main result (extension work list, kinds 5 and 10). */
ZISHI_API int32_t ZISHI_CALL RecogChineseChar(const RecogRequest* request, RecogResult* result);

#ifdef __cplusplus
}
#endif

#endif /* ZISHI_ZISHI_H */
