#include "packaging/plugin/shell_start.h"

#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "packaging/plugin/com.h"
#include "packaging/plugin/nsis_stack.h"
#include "services/owners.h"

namespace {

using UniqueString = Owned<BSTR, SysFreeString>;

// One start, shared by the caller, who may stop waiting for it, and the
// thread that asks the shell, which may outlive the wait. It lives on the
// process's heap: the C++ runtime's new would link its exception runtime
// into the plug-in (some 270 KB).
class Request {
public:
    static Request* Make(const wchar_t* program, const wchar_t* folder, HMODULE self) {
        auto* request = static_cast<Request*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Request)));
        if (!request) return nullptr;
        lstrcpynW(request->program_, program, NsisTextSize);
        lstrcpynW(request->folder_, folder, NsisTextSize);
        request->self_ = self;
        request->owners_ = 2;
        request->result = ShellStart::Refused;
        return request;
    }

    const wchar_t* Program() const { return program_; }
    const wchar_t* Folder() const { return folder_; }
    HMODULE Self() const { return self_; }
    bool Abandoned() const { return InterlockedCompareExchange(&abandoned_, 0, 0) != 0; }
    void Abandon() { InterlockedExchange(&abandoned_, 1); }
    // Each of the two lets go once; the last frees it.
    void Release() {
        if (InterlockedDecrement(&owners_) == 0) HeapFree(GetProcessHeap(), 0, this);
    }
    ShellStart result;  // read by the caller once the thread has ended

private:
    wchar_t program_[NsisTextSize];
    wchar_t folder_[NsisTextSize];
    HMODULE self_;  // held until the thread ends: the installer may let go of it first
    mutable LONG abandoned_;
    LONG owners_;
};

// The desktop's window among the shell's windows, its browser, the view it
// shows, that view's scripting object and the shell's Application object
// from it, whose ShellExecute starts the program from the shell's process.
// Each step is taken only while the caller still waits.
bool AskTheShell(const Request& request) {
    IShellWindows* windows = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                reinterpret_cast<void**>(&windows))))
        return false;
    const ComOwner<IShellWindows> shellWindows(windows);

    VARIANT none;  // the desktop's window needs no location
    VariantInit(&none);
    LONG window = 0;
    IDispatch* desktop = nullptr;
    if (request.Abandoned() ||
        shellWindows.get()->FindWindowSW(&none, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop) != S_OK ||
        !desktop)
        return false;
    const ComOwner<IDispatch> desktopWindow(desktop);

    IServiceProvider* services = nullptr;
    if (request.Abandoned() || FAILED(desktopWindow.get()->QueryInterface(IID_IServiceProvider,
                                                                           reinterpret_cast<void**>(&services))))
        return false;
    const ComOwner<IServiceProvider> serviceProvider(services);

    IShellBrowser* browser = nullptr;
    if (request.Abandoned() || FAILED(serviceProvider.get()->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                                                           reinterpret_cast<void**>(&browser))))
        return false;
    const ComOwner<IShellBrowser> shellBrowser(browser);

    IShellView* view = nullptr;
    if (request.Abandoned() || FAILED(shellBrowser.get()->QueryActiveShellView(&view)) || !view) return false;
    const ComOwner<IShellView> shellView(view);

    IDispatch* background = nullptr;
    if (request.Abandoned() || FAILED(shellView.get()->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                                                      reinterpret_cast<void**>(&background))))
        return false;
    const ComOwner<IDispatch> viewBackground(background);

    IShellFolderViewDual* folderView = nullptr;
    if (request.Abandoned() || FAILED(viewBackground.get()->QueryInterface(IID_IShellFolderViewDual,
                                                                            reinterpret_cast<void**>(&folderView))))
        return false;
    const ComOwner<IShellFolderViewDual> scriptingView(folderView);

    IDispatch* application = nullptr;
    if (request.Abandoned() || FAILED(scriptingView.get()->get_Application(&application)) || !application)
        return false;
    const ComOwner<IDispatch> shellApplication(application);

    IShellDispatch2* shell = nullptr;
    if (request.Abandoned() || FAILED(shellApplication.get()->QueryInterface(IID_IShellDispatch2,
                                                                              reinterpret_cast<void**>(&shell))))
        return false;
    const ComOwner<IShellDispatch2> shellDispatch(shell);

    const UniqueString program(SysAllocString(request.Program()));
    const UniqueString folder(SysAllocString(request.Folder()));
    const UniqueString verb(SysAllocString(L"open"));
    if (!program || !folder || !verb) return false;
    VARIANT arguments, directory, operation, show;
    VariantInit(&arguments);
    VariantInit(&directory);
    directory.vt = VT_BSTR;
    directory.bstrVal = folder.get();
    VariantInit(&operation);
    operation.vt = VT_BSTR;
    operation.bstrVal = verb.get();
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    return !request.Abandoned() &&
           SUCCEEDED(shellDispatch.get()->ShellExecute(program.get(), arguments, directory, operation, show));
}

DWORD WINAPI Ask(void* parameter) {
    auto* request = static_cast<Request*>(parameter);
    const HMODULE self = request->Self();
    {
        const ComScope com;
        request->result = AskTheShell(*request) ? ShellStart::Started : ShellStart::Refused;
    }
    request->Release();
    FreeLibraryAndExitThread(self, 0);
}

// Waits up to boundMs for object, while this thread still answers: the
// messages sent to its windows are handled (by PeekMessage itself) and
// their paint is drawn, and the queue is looked at at least every second,
// so that the system does not take its windows for hung after 5 s. What is
// posted, input included, stays queued, in its order, for the installer's
// own loop: handled from in here, a page's messages would come while the
// page is still being left, and that loop would wait for one already taken.
// window takes no input meanwhile, so that no second Finish is pressed.
bool WaitAnswering(HWND window, HANDLE object, DWORD boundMs) {
    constexpr DWORD LookEveryMs = 1000;
    const bool wasEnabled = window && !EnableWindow(window, FALSE);
    const ULONGLONG start = GetTickCount64();
    bool signalled = false;
    for (ULONGLONG spent = 0; spent < boundMs; spent = GetTickCount64() - start) {
        const DWORD left = static_cast<DWORD>(boundMs - spent);
        const DWORD woken = MsgWaitForMultipleObjects(1, &object, FALSE, left < LookEveryMs ? left : LookEveryMs,
                                                      QS_SENDMESSAGE | QS_PAINT);
        if (woken == WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) break;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        for (int drawn = 0; drawn < 64 && PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++drawn)
            DispatchMessageW(&message);
    }
    if (wasEnabled) EnableWindow(window, TRUE);
    return signalled || WaitForSingleObject(object, 0) == WAIT_OBJECT_0;
}

}  // namespace

ShellStart StartThroughTheDesktop(HWND window, const wchar_t* program, const wchar_t* folder, DWORD boundMs) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Ask), &self))
        return ShellStart::Refused;
    Request* request = Request::Make(program, folder, self);
    const UniqueHandle thread(request ? CreateThread(nullptr, 0, Ask, request, 0, nullptr) : nullptr);
    if (!thread) {
        if (request) HeapFree(GetProcessHeap(), 0, request);
        FreeLibrary(self);
        return ShellStart::Refused;
    }
    ShellStart result = ShellStart::NoAnswer;
    if (WaitAnswering(window, thread.get(), boundMs))
        result = request->result;
    else
        request->Abandon();
    request->Release();
    return result;
}

void ReadShortcutTarget(const wchar_t* file, wchar_t (&target)[MAX_PATH]) {
    target[0] = L'\0';
    const ComScope com;
    IShellLinkW* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&made))))
        return;
    const ComOwner<IShellLinkW> link(made);
    IPersistFile* persisted = nullptr;
    if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persisted)))) return;
    const ComOwner<IPersistFile> persist(persisted);
    if (FAILED(persist.get()->Load(file, STGM_READ)) ||
        FAILED(link.get()->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)))
        target[0] = L'\0';
}

const wchar_t* ShellStartWord(ShellStart start) {
    switch (start) {
    case ShellStart::Started: return L"started";
    case ShellStart::NoAnswer: return L"no-answer";
    case ShellStart::Refused: break;
    }
    return L"refused";
}
