// Keeps a prefix's desktop for a test run. Wine closes a desktop one second
// after the last program on it has gone, and the next program that needs it
// starts the desktop's process anew, which then keeps that program's standard
// output and error for as long as it lives: under CTest, which reads a test's
// output to its end, a test that passed would wait on the desktop's process,
// alive for as long as later tests use the desktop. Started with the prefix,
// its output going elsewhere, this program is a user of the desktop from
// before the first test until the prefix's programs are ended. It says so on
// its standard output once it is.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (!GetDesktopWindow()) return 1;
    constexpr char Holding[] = "holding the desktop\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), Holding, sizeof Holding - 1, &written, nullptr);
    Sleep(INFINITE);
    return 0;
}
