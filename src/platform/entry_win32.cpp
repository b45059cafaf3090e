// The DLL entry point.  The library keeps no process-wide state that needs
// setting up (its pixel tables are built at compile time), so every
// notification reports success and does nothing else.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
