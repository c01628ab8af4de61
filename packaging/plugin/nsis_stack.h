// The calling convention of an NSIS plug-in function, for a Unicode
// installer: its arguments and results are strings on the installer's stack,
// each entry allocated with GlobalAlloc.
//   Name::Function "first" "second"   ; pushed so that "first" is on top
//   Pop $0                            ; what the function pushed last
#pragma once

#include <windows.h>

struct NsisStackEntry {
    NsisStackEntry* next;
    wchar_t text[1];  // as long as the installer's strings, NSIS_MAX_STRLEN
};

// What the installer hands each function.
class NsisStack {
public:
    NsisStack(NsisStackEntry** top, int stringSize) : top_(top), stringSize_(stringSize) {}

    // Takes the top entry's text off into text, of size characters; empty
    // when the stack is.
    template <size_t size>
    void Pop(wchar_t (&text)[size]) {
        text[0] = L'\0';
        NsisStackEntry* entry = top_ ? *top_ : nullptr;
        if (!entry) return;
        lstrcpynW(text, entry->text, static_cast<int>(size));
        *top_ = entry->next;
        GlobalFree(entry);
    }

    void Push(const wchar_t* text) {
        if (!top_ || stringSize_ <= 0) return;
        auto* entry = static_cast<NsisStackEntry*>(
            GlobalAlloc(GPTR, sizeof(NsisStackEntry) + static_cast<size_t>(stringSize_) * sizeof(wchar_t)));
        if (!entry) return;
        lstrcpynW(entry->text, text, stringSize_);
        entry->next = *top_;
        *top_ = entry;
    }

private:
    NsisStackEntry** top_;
    int stringSize_;
};

// The length of the installer's strings, NSIS_MAX_STRLEN.
constexpr size_t NsisTextSize = 1024;

// The signature makensis expects of an exported function; window is the
// installer's.
#define NSIS_FUNCTION(name)                                                                                 \
    extern "C" __declspec(dllexport) void __cdecl name([[maybe_unused]] HWND window, int stringSize, wchar_t*, \
                                                       NsisStackEntry** top, void*)
