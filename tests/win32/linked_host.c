/* A C host that links zishi.dll through its import library and calls the
 * functions exactly as the public header declares them (__stdcall, dllimport).
 * Exits 0 when the calls reach the DLL and give the documented codes. */
#include <stdio.h>

#include "zishi/zishi.h"

static int failures = 0;

static void expect(const char* what, int32_t got, int32_t want) {
  if (got != want) {
    printf("%s: got %d, want %d\n", what, (int)got, (int)want);
    ++failures;
  }
}

int main(void) {
  LibraryRequest bad = {0xDEADBEEFu, 7};
  LibraryRequest sc = {0, CHARSET_SC};
  RecogRequest request = {0};
  RecogResult result;
  expect("load with kind 7", LoadChineseLibrary(&bad), RC_BAD_ARG);
  expect("free with kind 7", FreeChineseLibrary(&bad), RC_BAD_ARG);
  expect("free with kind 0", FreeChineseLibrary(&sc), RC_OK);
  request.kind = CHARSET_SC;
  expect("recognise without a model", RecogChineseChar(&request, &result), RC_NO_FILE);
  request.options = 0x02;
  expect("recognise with options bit 1", RecogChineseChar(&request, &result), RC_BAD_ARG);
  if (failures == 0) printf("linked host: all calls as documented\n");
  return failures == 0 ? 0 : 1;
}
