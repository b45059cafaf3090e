// The DLL entry point: the bit-mask tables are built on process attach; every
// notification reports success.
#include <windows.h>

#include "image/bitmask.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zishi::BuildBitMasks();
  return TRUE;
}
