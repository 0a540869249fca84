// The module's load entry: nothing to set up or tear down.
#include "pixvane.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
