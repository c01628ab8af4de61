// Starting a program through the desktop's shell, so that it runs with the
// shell's rights (the signed-in user's normal ones) rather than the caller's;
// and reading where a shortcut points.
#pragma once

#include <windows.h>

enum class ShellStart {
    Started,   // the shell took the program to start
    Refused,   // no desktop shell, or one step of the way failed
    NoAnswer,  // the shell did not answer within the bound
};

// Asks the desktop's shell to start program in folder, and waits for its
// answer at most boundMs, answering what is sent to this thread's windows
// meanwhile, so that window, disabled for the wait, still answers the
// system. Past the bound the request is abandoned at its next step; a call
// already with the shell may still be carried out when the shell answers.
// The abandoned thread holds this plug-in until it ends, and with it the
// installer's folder of plug-ins in the temporary folder, which then stays
// there.
ShellStart StartThroughTheDesktop(HWND window, const wchar_t* program, const wchar_t* folder, DWORD boundMs);

// The path a shortcut file points to, as stored, into target; empty when
// the file is missing or no shortcut.
void ReadShortcutTarget(const wchar_t* file, wchar_t (&target)[MAX_PATH]);

// The word the installer reads for a start's result.
const wchar_t* ShellStartWord(ShellStart start);
