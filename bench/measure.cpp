// Measures a tray program and the watchdog's tick work, for bench/run.sh.
//   measure start RUNS PROGRAM WINDOW_CLASS [PROGRAM WINDOW_CLASS]...
//       Starts each PROGRAM (with QyClient.exe beside it) RUNS times, one
//       after another in a rotating order. Each start times CreateProcess to
//       the client's creation, waits until the program's window exists too,
//       and reads its memory counters.
//   measure hold PROGRAM WINDOW_CLASS
//       Starts PROGRAM once as start does, prints "ready" once its client and
//       window exist, and ends it HoldMs later: a moment to look at the
//       process from outside.
//   measure tick CALLS PAIRS ROUNDS
//       Times ROUNDS rounds, each of PAIRS pairs of blocks: CALLS calls of the
//       program's search and CALLS bare snapshot walks, one right after the
//       other, which of them first alternating from pair to pair.
// Prints "WHO FIGURE STATISTIC VALUE" lines: the median and the minimum of
// each figure over the runs or rounds, and for the first program (or the
// program's search) against each other one, "A:B FIGURE paired VALUE", the
// median of the ratios A/B taken within each run or round.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/watchdog.h"
#include "bench/bare_walk.h"
#include "services/owners.h"

namespace {

// An emulated 32-bit program takes seconds to start on a busy machine.
constexpr DWORD ResidentTimeoutMs = 30000;
constexpr DWORD SettleMs = 500;
constexpr DWORD HoldMs = 3000;
constexpr DWORD ExitTimeoutMs = 5000;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// The median of a[i] / b[i]: each ratio compares two figures taken moments
// apart, under the same load.
double PairedRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) ratios.push_back(a[i] / b[i]);
    return Median(ratios);
}

void PrintFigure(const std::string& who, const char* figure, const std::vector<double>& values) {
    std::printf("%s %s median %.6g\n", who.c_str(), figure, Median(values));
    std::printf("%s %s min %.6g\n", who.c_str(), figure, Minimum(values));
}

void PrintPaired(const std::string& a, const std::string& b, const char* figure,
                 const std::vector<double>& aValues, const std::vector<double>& bValues) {
    std::printf("%s:%s %s paired %.3f\n", a.c_str(), b.c_str(), figure,
                PairedRatio(aValues, bValues));
}

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User plus kernel time of this process, in microseconds.
double CpuUs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto us = [](FILETIME t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) / 10.0;
    };
    return us(kernel) + us(user);
}

HWND WindowOfClass(DWORD processId, const char* className) {
    for (HWND window = nullptr; (window = FindWindowExA(nullptr, window, className, nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return nullptr;
}

void End(HANDLE process) {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, ExitTimeoutMs);
}

// A program killed while its tray icon shows stalls the next program's
// start under wine by about 2 s, so each run ends its program the way a
// user would: Kelvane through its tray menu's exit item (the last of
// MenuList), the baseline by closing its window. Killed only when that fails.
void EndProgram(HANDLE process, DWORD processId, const char* windowClass) {
    if (HWND window = WindowOfClass(processId, windowClass)) {
        if (std::string(windowClass) == MainWindowClassName)
            PostMessageA(window, WM_COMMAND, MenuCommandBase + MenuEntryCount - 1, 0);
        else
            PostMessageA(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(process, ExitTimeoutMs) != WAIT_OBJECT_0)
        std::fprintf(stderr, "the program did not exit when asked; killed\n");
    End(process);
}

struct StartRun {
    bool ok = false;
    double clientLaunchMs = 0;
    double peakWorkingSetKiB = 0;
    double committedKiB = 0;
};

// Whether the process is a QyClient.exe.
bool IsClient(DWORD processId) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    char path[MAX_PATH] = {};
    DWORD length = sizeof path;
    if (!process || !QueryFullProcessImageNameA(process.get(), 0, path, &length)) return false;
    const char* name = std::strrchr(path, '\\');
    return _stricmp(name ? name + 1 : path, ClientImageName) == 0;
}

StartRun MeasureStart(const std::string& program, const char* windowClass, DWORD holdMs = 0) {
    StartRun run;
    const std::string folder = program.substr(0, program.find_last_of('\\'));
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};

    // The program runs in a job whose port reports each process created in
    // it, the client included, as it is created: nothing is polled. Closing
    // the job ends whatever of it still runs.
    const UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
    const UniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.get(), port.get()};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !port ||
        !SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof association) ||
        !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        std::fprintf(stderr, "cannot set up a job (error %lu)\n", GetLastError());
        return run;
    }

    const double start = NowMs();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, folder.c_str(), &startup, &info)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", program.c_str(), GetLastError());
        return run;
    }
    const UniqueHandle process(info.hProcess);
    AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    // A new process's image name can be read only once it has started, a
    // moment after the port reports it: each is kept with the time it was
    // reported until its name is known.
    struct Child {
        DWORD id;
        double at;
    };
    std::vector<Child> children;
    DWORD client = 0;
    bool windowSeen = false;
    while (NowMs() - start < ResidentTimeoutMs && !(client && windowSeen)) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* detail = nullptr;
        if (GetQueuedCompletionStatus(port.get(), &message, &key, &detail, 1) &&
            message == JOB_OBJECT_MSG_NEW_PROCESS) {
            const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
            if (id != info.dwProcessId) children.push_back({id, NowMs() - start});
        }
        for (const Child& child : children)
            if (!client && IsClient(child.id)) client = child.id, run.clientLaunchMs = child.at;
        if (!windowSeen) windowSeen = WindowOfClass(info.dwProcessId, windowClass) != nullptr;
        if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;  // ended early
    }
    run.ok = client && windowSeen;
    if (run.ok) {
        Sleep(SettleMs);
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        run.ok = GetProcessMemoryInfo(process.get(), &memory, sizeof memory) &&
                 WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
        run.peakWorkingSetKiB = memory.PeakWorkingSetSize / 1024.0;
        run.committedKiB = memory.PagefileUsage / 1024.0;
        if (run.ok && holdMs) {
            std::printf("ready\n");
            std::fflush(stdout);
            Sleep(holdMs);
        }
    } else {
        std::fprintf(stderr, "%s: %s\n", program.c_str(),
                     client ? "no window of its class" : "no client launched");
    }
    if (const UniqueHandle clientProcess{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, client)})
        End(clientProcess.get());
    EndProgram(process.get(), info.dwProcessId, windowClass);
    return run;
}

// Each run starts every program once, in an order that rotates from run to
// run, so that whatever else loads the machine weighs on each alike and none
// always follows the same other; a first run, not counted, warms the file
// cache.
int MeasureStarts(int runs, const std::vector<std::pair<std::string, std::string>>& programs) {
    struct Figures {
        std::vector<double> launch, peak, committed;
    };
    const size_t count = programs.size();
    std::vector<Figures> figures(count);
    for (int i = 0; i <= runs; ++i) {
        for (size_t k = 0; k < count; ++k) {
            const size_t p = (static_cast<size_t>(i) + k) % count;
            const auto& [program, windowClass] = programs[p];
            const StartRun run = MeasureStart(program, windowClass.c_str());
            if (!run.ok) return 1;
            std::fprintf(stderr, "  %s %s: client after %.1f ms, peak working set %.0f KiB\n",
                         program.c_str(), i ? ("run " + std::to_string(i)).c_str() : "warm-up",
                         run.clientLaunchMs, run.peakWorkingSetKiB);
            if (i == 0) continue;
            figures[p].launch.push_back(run.clientLaunchMs);
            figures[p].peak.push_back(run.peakWorkingSetKiB);
            figures[p].committed.push_back(run.committedKiB);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : programs)
        names.push_back(entry.first.substr(entry.first.find_last_of('\\') + 1));
    for (size_t p = 0; p < count; ++p) {
        PrintFigure(names[p], "client_launch_ms", figures[p].launch);
        PrintFigure(names[p], "peak_working_set_kib", figures[p].peak);
        PrintFigure(names[p], "committed_kib", figures[p].committed);
    }
    for (size_t p = 1; p < count; ++p) {
        PrintPaired(names[0], names[p], "client_launch_ms", figures[0].launch, figures[p].launch);
        PrintPaired(names[0], names[p], "peak_working_set_kib", figures[0].peak, figures[p].peak);
        PrintPaired(names[0], names[p], "committed_kib", figures[0].committed,
                    figures[p].committed);
    }
    return 0;
}

// The text type SearchProcesses takes the name in (it lowers it in place).
template <typename Answer, typename Name, typename... Rest>
Name NameTypeOf(Answer (*)(Name&, Rest...));
using ProcessName = decltype(NameTypeOf(&SearchProcesses));

// The program's tick without its consequence: the same name, made anew as
// each tick makes it, searched the same way.
bool ProgramTickSearch() {
    ProcessName client = ClientImageName;
    return SearchProcesses(client, false).value_or(false);
}

bool BareTickSearch() { return BareProcessRuns(ClientImageName); }

int ProcessCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL ok = Process32First(snapshot, &entry); ok; ok = Process32Next(snapshot, &entry))
        ++count;
    CloseHandle(snapshot);
    return count;
}

struct Cost {
    double cpuUs = 0, wallUs = 0;
    Cost& operator+=(Cost other) {
        cpuUs += other.cpuUs;
        wallUs += other.wallUs;
        return *this;
    }
};

Cost TimeCalls(bool (*search)(), int calls) {
    const double cpu = CpuUs(), wall = NowMs();
    int found = 0;
    for (int i = 0; i < calls; ++i) found += search();
    if (found) std::fprintf(stderr, "note: %s runs; the walks stopped at it\n", ClientImageName);
    return {(CpuUs() - cpu) / calls, (NowMs() - wall) * 1000.0 / calls};
}

// A round interleaves short blocks of the two searches, so that a change in
// the machine's load weighs on both alike; its figure for each is the mean
// cost of a call over its blocks. The blocks are short for that, the rounds
// long enough that the CPU clock's steps (10 ms under wine) average out.
int MeasureTicks(int calls, int pairs, int rounds) {
    struct Figures {
        std::vector<double> cpu, wall;
    } bare, program;
    TimeCalls(BareTickSearch, calls);  // warm-up
    TimeCalls(ProgramTickSearch, calls);
    for (int round = 0; round < rounds; ++round) {
        Cost p, b;
        for (int i = 0; i < pairs; ++i) {
            // Which goes first alternates, against a drift in the load.
            if (i % 2 == 0) {
                p += TimeCalls(ProgramTickSearch, calls);
                b += TimeCalls(BareTickSearch, calls);
            } else {
                b += TimeCalls(BareTickSearch, calls);
                p += TimeCalls(ProgramTickSearch, calls);
            }
        }
        program.cpu.push_back(p.cpuUs / pairs);
        program.wall.push_back(p.wallUs / pairs);
        bare.cpu.push_back(b.cpuUs / pairs);
        bare.wall.push_back(b.wallUs / pairs);
        std::fprintf(stderr,
                     "  round %d: program %.0f us CPU, %.0f us wall; bare %.0f us CPU, %.0f us wall\n",
                     round + 1, program.cpu.back(), program.wall.back(), bare.cpu.back(),
                     bare.wall.back());
    }
    std::printf("tick processes count %d\n", ProcessCount());
    PrintFigure("program", "cpu_us", program.cpu);
    PrintFigure("bare", "cpu_us", bare.cpu);
    PrintFigure("program", "wall_us", program.wall);
    PrintFigure("bare", "wall_us", bare.wall);
    PrintPaired("program", "bare", "cpu_us", program.cpu, bare.cpu);
    PrintPaired("program", "bare", "wall_us", program.wall, bare.wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start" && argc >= 5 && argc % 2 == 1) {
        std::vector<std::pair<std::string, std::string>> programs;
        for (int i = 3; i + 1 < argc; i += 2) programs.emplace_back(argv[i], argv[i + 1]);
        return MeasureStarts(std::max(1, std::atoi(argv[2])), programs);
    }
    if (mode == "hold" && argc == 4) return MeasureStart(argv[2], argv[3], HoldMs).ok ? 0 : 1;
    if (mode == "tick" && argc == 5)
        return MeasureTicks(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])),
                            std::max(1, std::atoi(argv[4])));
    std::fprintf(stderr,
                 "usage: measure start RUNS PROGRAM WINDOW_CLASS [PROGRAM WINDOW_CLASS]...\n"
                 "       measure hold PROGRAM WINDOW_CLASS\n"
                 "       measure tick CALLS PAIRS ROUNDS\n");
    return 2;
}
