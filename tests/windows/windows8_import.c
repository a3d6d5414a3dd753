/* For the import check's own test, never run: a program that imports what
   Windows 7 SP1 lacks: a Windows 8 function of a DLL the list has, and
   functions of a DLL it does not have (Windows 8.1's shcore.dll), one of them
   named in the list as looked up at run time. */
#define _WIN32_WINNT 0x0603
#include <windows.h>
#include <shellscalingapi.h>

int main(void) {
    FILETIME now;
    UINT x = 0, y = 0;
    PROCESS_DPI_AWARENESS awareness = PROCESS_DPI_UNAWARE;
    GetSystemTimePreciseAsFileTime(&now);
    GetDpiForMonitor(NULL, MDT_EFFECTIVE_DPI, &x, &y);
    GetProcessDpiAwareness(NULL, &awareness);
    return (int)(now.dwLowDateTime + x + y + (UINT)awareness);
}
