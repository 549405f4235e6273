// SPDX-License-Identifier: Apache-2.0
// DLL entry point: the library does no work at load or unload, and needs no
// per-thread notifications.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
