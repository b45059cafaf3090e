/* host.c: loads zishi.dll at run time, recognises a plain cross and prints
 * the candidates.  Build: i686-w64-mingw32-gcc host.c -Iinclude -o host.exe */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "zishi/zishi.h"

/* Looks up the three exports by name at run time, so no import library is needed, then runs one
   load, recognise and release cycle on a bitmap built in memory; the exit code is 0 only when
   recognition returned RC_OK. */
typedef int32_t(__stdcall* LoadFn)(const LibraryRequest*);
typedef int32_t(__stdcall* RecogFn)(const RecogRequest*, RecogResult*);

int main(void) {
  HMODULE dll = LoadLibraryA("zishi.dll");
  if (dll == NULL) {
    printf("cannot load zishi.dll (error %lu)\n", GetLastError());
    return 1;
  }
  LoadFn load = (LoadFn)(void*)GetProcAddress(dll, "LoadChineseLibrary");
  LoadFn release = (LoadFn)(void*)GetProcAddress(dll, "FreeChineseLibrary");
  RecogFn recog = (RecogFn)(void*)GetProcAddress(dll, "RecogChineseChar");
  if (load == NULL || release == NULL || recog == NULL) {
    printf("zishi.dll lacks an export\n");
    return 1;
  }
  LibraryRequest library = {0, CHARSET_SC};
  int32_t rc = load(&library);
  if (rc != RC_OK) {
    printf("LoadChineseLibrary: %d\n", (int)rc);
    return 1;
  }
  static uint8_t pixels[32][4]; /* a 32 x 32 box, 4 bytes per row */
  const uint8_t* rows[32];
  for (int y = 0; y < 32; ++y) {
    rows[y] = pixels[y];
    /* Row 12 ends up as four 0xFF bytes; every other row has ink only at x = 16, which is byte 2,
       mask 0x80. */
    for (int x = 0; x < 32; ++x)
      if (x == 16 || y == 12) pixels[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
  }
  RecogRequest request;
  memset(&request, 0, sizeof request);
  request.kind = CHARSET_SC;
  request.rows = rows;
  /* top and left stay 0 from the memset. */
  request.bottom = 32;
  request.right = 32;
  request.extent1 = 32;
  request.extent2 = 32;
  RecogResult result;
  rc = recog(&request, &result);
  /* A refused request leaves result unwritten, so rc is tested before any code is read. */
  for (int i = 0; rc == RC_OK && i < 9 && result.codes[i] != 0xFFFF; ++i)
    printf("U+%04X %d\n", result.codes[i], result.distances[i]);
  release(&library);
  FreeLibrary(dll);
  return rc == RC_OK ? 0 : 1;
}
