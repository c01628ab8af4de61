// Owners for COM: an interface pointer, released with its owner, and COM
// for a thread while a scope lasts. The installer's plug-in and the tests'
// shortcut reader use them.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "services/owners.h"

template <typename Interface>
void ReleaseInterface(Interface* pointer) {
    pointer->Release();
}
template <typename Interface>
using ComOwner = Owned<Interface*, ReleaseInterface<Interface>>;

// COM for this thread, for as long as it lives; a thread that already has it
// keeps its own.
class ComScope {
public:
    ComScope() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (initialized_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialized_;
};
