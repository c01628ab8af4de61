#include "packaging/plugin/elevated.h"

#include <shellapi.h>

#include "services/owners.h"

DWORD RunElevated(HWND window, const wchar_t* program, const wchar_t* arguments, DWORD failed) {
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    run.hwnd = window;
    run.lpVerb = L"runas";
    run.lpFile = program;
    run.lpParameters = arguments;
    run.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&run) || !run.hProcess) return failed;
    const UniqueHandle process(run.hProcess);
    DWORD code = failed;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code))
        return failed;
    return code;
}
