/* A host of the installed library: loads the simplified model, recognises a
 * plain cross and prints the candidates (the README's example). */
#include <stdio.h>
#include <string.h>
#include "zishi/zishi.h"

int main(void) {
  LibraryRequest library = {0, CHARSET_SC};
  int32_t rc = LoadChineseLibrary(&library);
  if (rc != RC_OK) { fprintf(stderr, "LoadChineseLibrary: %d\n", (int)rc); return 1; }
  static uint8_t pixels[32][4];
  const uint8_t* rows[32];
  for (int y = 0; y < 32; ++y) {
    rows[y] = pixels[y];
    for (int x = 0; x < 32; ++x)
      if (x == 16 || y == 12) pixels[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
  }
  RecogRequest request;
  memset(&request, 0, sizeof request);
  request.kind = CHARSET_SC;
  request.rows = rows;
  request.bottom = 32; request.right = 32;
  request.extent1 = 32; request.extent2 = 32;
  RecogResult result;
  rc = RecogChineseChar(&request, &result);
  for (int i = 0; rc == RC_OK && result.codes[i] != 0xFFFF; ++i)
    printf("U+%04X %d\n", result.codes[i], result.distances[i]);
  FreeChineseLibrary(&library);
  printf("zishi %s\n", ZISHI_VERSION_STRING);
  return rc == RC_OK ? 0 : 1;
}
