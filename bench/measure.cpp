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
//   measure wait SECONDS PROGRAM WINDOW_CLASS [PROGRAM WINDOW_CLASS]...
//       Starts each PROGRAM as start does, prints "ready" once all are
//       ready, "over" SECONDS later, and then ends them: meanwhile the bench
//       reads from outside what they cost while they wait. When one never
//       gets ready, nothing waits: its failure is printed, and measure ends
//       with status 1. A program without a window (WINDOW_CLASS "-") is
//       ready once its client runs, and once its client has been ended is
//       given the time to end by itself ("WHO end_after_client_ms once MS").
//   measure follow PROGRAM WINDOW_CLASS
//       What PROGRAM, a watcher of the client, does in three cases that its
//       cost while it waits does not show, each with the client's four
//       services started beside it ("WHO FIGURE once 1 or 0"):
//       follows_hand_off: the client hands its work to a copy of itself
//       and ends; a look FollowMs later finds the services still running.
//       follows_restart: the client is ended and started again at once; a
//       look FollowMs later finds the watcher still running.
//       console_window: started as Explorer starts a file (a console of its
//       own), the watcher shows a console window while it waits.
//   measure tick CALLS PAIRS ROUNDS
//       Times ROUNDS rounds, each of PAIRS pairs of blocks: CALLS calls of the
//       program's search and CALLS bare snapshot walks, one right after the
//       other, which of them first alternating from pair to pair.
// A PROGRAM that is a batch file (.cmd) is run by the command interpreter.
// Prints one record a line as each run or round ends, "WHO FIGURE SAMPLE
// VALUE": WHO is the program's file name without .exe (or program and bare
// for the two searches), SAMPLE the run or round. A start that fails is the
// record "WHO start RUN missing WHY" (hold: "WHO hold once missing WHY"), and
// the runs go on. bench/report.py makes the figures and ratios.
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
// A batch loop looks for its client every 10 s; each look takes a moment.
constexpr DWORD LoopEndTimeoutMs = 30000;
// Long enough for a watcher that looks every 10 s to have looked twice.
constexpr DWORD FollowMs = 25000;
// Set for a program's start, it makes the bench's client hand its work to a
// copy of itself and end (bench/client.cpp).
constexpr char HandOffVariable[] = "BENCH_CLIENT_HANDS_OFF";
// The window class of a program that has none.
constexpr char NoWindow[] = "-";

// Each record reaches the bench as it is made, so a measure stopped later
// (by the bench's time limit) still gives the ones before.
void PrintRecord(const std::string& who, const char* figure, int sample, double value) {
    std::printf("%s %s %d %.9g\n", who.c_str(), figure, sample, value);
    std::fflush(stdout);
}

void PrintFailure(const std::string& who, const char* step, const std::string& sample,
                  const std::string& why) {
    std::printf("%s %s %s missing %s\n", who.c_str(), step, sample.c_str(), why.c_str());
    std::fflush(stdout);
}

// A program's name in the records: its file name without .exe.
std::string ProgramName(const std::string& program) {
    std::string name = program.substr(program.find_last_of('\\') + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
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

// Whether the process is a QyClient.exe.
bool IsClient(DWORD processId) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    char path[MAX_PATH] = {};
    DWORD length = sizeof path;
    if (!process || !QueryFullProcessImageNameA(process.get(), 0, path, &length)) return false;
    const char* name = std::strrchr(path, '\\');
    return _stricmp(name ? name + 1 : path, ClientImageName) == 0;
}

// A program started in a job of its own, whose port reports each process
// created in it, the client included, as it is created: nothing is polled.
// Closing the job ends whatever of it still runs.
struct Launch {
    std::string failure;  // why it did not start or get ready; empty when it did
    UniqueHandle job, port, process;
    DWORD processId = 0;
    DWORD client = 0;
    double startMs = 0;
    double clientLaunchMs = 0;  // from CreateProcess to the client's creation
};

bool IsBatchFile(const std::string& program) {
    return program.size() > 4 && _stricmp(program.c_str() + program.size() - 4, ".cmd") == 0;
}

// What starts the program: itself, or for a batch file the command
// interpreter, as CreateProcess's documentation has it.
std::pair<std::string, std::string> Command(const std::string& program) {
    if (!IsBatchFile(program)) return {program, "\"" + program + "\""};
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string interpreter = std::string(system) + "\\cmd.exe";
    return {interpreter, "\"" + interpreter + "\" /c \"" + program + "\""};
}

// flags: CreateProcess's, besides CREATE_SUSPENDED.
Launch LaunchProgram(const std::string& program, DWORD flags = 0) {
    Launch run;
    const std::string folder = program.substr(0, program.find_last_of('\\'));
    auto [application, commandLine] = Command(program);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};

    run.job.reset(CreateJobObjectA(nullptr, nullptr));
    run.port.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{run.job.get(), run.port.get()};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!run.job || !run.port ||
        !SetInformationJobObject(run.job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof association) ||
        !SetInformationJobObject(run.job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        run.failure = "cannot set up a job (error " + std::to_string(GetLastError()) + ")";
        return run;
    }

    run.startMs = NowMs();
    if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | flags, nullptr, folder.c_str(), &startup, &info)) {
        run.failure = "CreateProcess failed (error " + std::to_string(GetLastError()) + ")";
        return run;
    }
    run.process.reset(info.hProcess);
    run.processId = info.dwProcessId;
    AssignProcessToJobObject(run.job.get(), run.process.get());
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return run;
}

// Waits until the program's client and window exist: then it is ready.
void AwaitReady(Launch& run, const char* windowClass) {
    // A new process's image name can be read only once it has started, a
    // moment after the port reports it: each is kept with the time it was
    // reported until its name is known.
    struct Child {
        DWORD id;
        double at;
    };
    std::vector<Child> children;
    bool windowSeen = std::strcmp(windowClass, NoWindow) == 0, ended = false;
    while (NowMs() - run.startMs < ResidentTimeoutMs && !(run.client && windowSeen)) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* detail = nullptr;
        if (GetQueuedCompletionStatus(run.port.get(), &message, &key, &detail, 1) &&
            message == JOB_OBJECT_MSG_NEW_PROCESS) {
            const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
            if (id != run.processId) children.push_back({id, NowMs() - run.startMs});
        }
        for (const Child& child : children)
            if (!run.client && IsClient(child.id))
                run.client = child.id, run.clientLaunchMs = child.at;
        if (!windowSeen) windowSeen = WindowOfClass(run.processId, windowClass) != nullptr;
        if (WaitForSingleObject(run.process.get(), 0) == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
    }
    if (run.client && windowSeen) return;
    run.failure = run.client ? "no window of class " + std::string(windowClass)
                             : std::string("no client launched");
    DWORD exitCode = 0;
    if (ended && GetExitCodeProcess(run.process.get(), &exitCode))
        run.failure += ": the program ended first, with exit code " + std::to_string(exitCode);
    else
        run.failure += " within " + std::to_string(ResidentTimeoutMs) + " ms";
}

// Ends the client, then the program.
void EndLaunch(Launch& run, const char* windowClass) {
    if (const UniqueHandle client{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.client)})
        End(client.get());
    if (run.process) EndProgram(run.process.get(), run.processId, windowClass);
}

struct StartRun {
    std::string failure;  // why the start failed; empty when it was measured
    double clientLaunchMs = 0;
    double peakWorkingSetKiB = 0;
    double committedKiB = 0;
};

StartRun MeasureStart(const std::string& program, const char* windowClass, DWORD holdMs = 0) {
    Launch launch = LaunchProgram(program);
    if (launch.failure.empty()) AwaitReady(launch, windowClass);
    StartRun run{launch.failure, launch.clientLaunchMs};
    if (run.failure.empty()) {
        Sleep(SettleMs);
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (!GetProcessMemoryInfo(launch.process.get(), &memory, sizeof memory))
            run.failure = "its memory counters could not be read (error " +
                          std::to_string(GetLastError()) + ")";
        else if (WaitForSingleObject(launch.process.get(), 0) != WAIT_TIMEOUT)
            run.failure = "the program ended before its memory counters were read";
        run.peakWorkingSetKiB = memory.PeakWorkingSetSize / 1024.0;
        run.committedKiB = memory.PagefileUsage / 1024.0;
        if (run.failure.empty() && holdMs) {
            std::printf("ready\n");
            std::fflush(stdout);
            Sleep(holdMs);
        }
    }
    EndLaunch(launch, windowClass);
    return run;
}

// A program without a window ends by itself once its client has: the time
// it took is its record, and it is ended when it takes too long.
void EndWindowless(Launch& run, const std::string& name) {
    if (const UniqueHandle client{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.client)})
        End(client.get());
    const double clientEnded = NowMs();
    if (WaitForSingleObject(run.process.get(), LoopEndTimeoutMs) == WAIT_OBJECT_0) {
        std::printf("%s end_after_client_ms once %.0f\n", name.c_str(), NowMs() - clientEnded);
        std::fflush(stdout);
    } else
        PrintFailure(name, "end", "once",
                     "it still ran " + std::to_string(LoopEndTimeoutMs / 1000) +
                         " s after its client had ended");
    End(run.process.get());
}

// Starts every program, and once all are ready prints "ready", waits
// seconds, prints "over" and ends them: the bench reads what the programs
// cost while they wait from outside. A program that did not get ready is a
// record "WHO wait once missing WHY", and then nothing waits: status 1.
int WaitWithPrograms(int seconds, const std::vector<std::pair<std::string, std::string>>& programs) {
    std::vector<Launch> launches;
    bool ready = true;
    for (const auto& [program, windowClass] : programs) {
        launches.push_back(LaunchProgram(program));
        if (launches.back().failure.empty()) AwaitReady(launches.back(), windowClass.c_str());
        if (!launches.back().failure.empty()) {
            PrintFailure(ProgramName(program), "wait", "once", launches.back().failure);
            ready = false;
        }
    }
    if (ready) {
        std::printf("ready\n");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(seconds) * 1000);
        std::printf("over\n");
        std::fflush(stdout);
    }
    for (size_t i = 0; i < launches.size(); ++i) {
        const char* windowClass = programs[i].second.c_str();
        if (ready && std::strcmp(windowClass, NoWindow) == 0)
            EndWindowless(launches[i], ProgramName(programs[i].first));
        else
            EndLaunch(launches[i], windowClass);
    }
    return ready ? 0 : 1;
}

// Each run starts every program once, in an order that rotates from run to
// run, so that whatever else loads the machine weighs on each alike and none
// always follows the same other; a first run, not counted, warms the file
// cache.
int MeasureStarts(int runs, const std::vector<std::pair<std::string, std::string>>& programs) {
    const size_t count = programs.size();
    for (int i = 0; i <= runs; ++i) {
        for (size_t k = 0; k < count; ++k) {
            const auto& [program, windowClass] = programs[(static_cast<size_t>(i) + k) % count];
            const StartRun run = MeasureStart(program, windowClass.c_str());
            const std::string runName = i ? "run " + std::to_string(i) : "warm-up";
            const std::string name = ProgramName(program);
            if (!run.failure.empty()) {
                std::fprintf(stderr, "  %s %s: %s\n", program.c_str(), runName.c_str(),
                             run.failure.c_str());
                PrintFailure(name, "start", std::to_string(i), run.failure);
                continue;
            }
            std::fprintf(stderr, "  %s %s: client after %.1f ms, peak working set %.0f KiB\n",
                         program.c_str(), runName.c_str(), run.clientLaunchMs,
                         run.peakWorkingSetKiB);
            if (i == 0) continue;
            PrintRecord(name, "client_launch_ms", i, run.clientLaunchMs);
            PrintRecord(name, "peak_working_set_kib", i, run.peakWorkingSetKiB);
            PrintRecord(name, "committed_kib", i, run.committedKiB);
        }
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

bool BareTickSearch() { return BareProcessRuns(ClientImageName, TH32CS_SNAPALL); }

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
        const Cost program{p.cpuUs / pairs, p.wallUs / pairs};
        const Cost bare{b.cpuUs / pairs, b.wallUs / pairs};
        std::fprintf(stderr,
                     "  round %d: program %.0f us CPU, %.0f us wall; bare %.0f us CPU, %.0f us wall\n",
                     round + 1, program.cpuUs, program.wallUs, bare.cpuUs, bare.wallUs);
        PrintRecord("program", "cpu_us", round + 1, program.cpuUs);
        PrintRecord("bare", "cpu_us", round + 1, bare.cpuUs);
        PrintRecord("program", "wall_us", round + 1, program.wallUs);
        PrintRecord("bare", "wall_us", round + 1, bare.wallUs);
    }
    std::printf("tick processes once %d\n", ProcessCount());
    std::fflush(stdout);
    return 0;
}

// The PROGRAM WINDOW_CLASS pairs after a mode's count.
std::vector<std::pair<std::string, std::string>> Programs(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> programs;
    for (int i = 3; i + 1 < argc; i += 2) programs.emplace_back(argv[i], argv[i + 1]);
    return programs;
}

// The client's four services, idle copies of the client beside PROGRAM, in a
// job that ends them when it is closed, unless a watcher ended them first.
UniqueHandle StartServices(const std::string& folder) {
    UniqueHandle job(CreateJobObjectA(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits))
        return UniqueHandle();
    for (const char* service : ServiceKillList) {
        std::string path = folder + "\\" + service;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(path.c_str(), path.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, folder.c_str(), &startup, &info))
            return UniqueHandle();
        AssignProcessToJobObject(job.get(), info.hProcess);
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return job;
}

bool ServicesRun() {
    for (const char* service : ServiceKillList)
        if (!BareProcessRuns(service, TH32CS_SNAPPROCESS)) return false;
    return true;
}

// A watcher started with its services, ready, or the reason it is not.
struct Watched {
    UniqueHandle services;
    Launch run;
};

// handOff: the client the watcher starts hands its work on.
Watched StartWatched(const std::string& program, const char* windowClass, DWORD flags = 0,
                     bool handOff = false) {
    const std::string folder = program.substr(0, program.find_last_of('\\'));
    Watched watched{StartServices(folder), {}};
    for (int i = 0; i < 300 && watched.services && !ServicesRun(); ++i) Sleep(100);
    if (!watched.services || !ServicesRun()) {
        watched.run.failure = "the services did not start";
        return watched;
    }
    if (handOff) SetEnvironmentVariableA(HandOffVariable, "1");
    watched.run = LaunchProgram(program, flags);
    if (handOff) SetEnvironmentVariableA(HandOffVariable, nullptr);
    if (watched.run.failure.empty()) AwaitReady(watched.run, windowClass);
    return watched;
}

// Ends the watcher, then (with the jobs) its clients and the services.
void EndWatched(Watched& watched, const char* windowClass) {
    if (!watched.run.process) return;
    if (std::strcmp(windowClass, NoWindow) == 0)
        End(watched.run.process.get());
    else
        EndProgram(watched.run.process.get(), watched.run.processId, windowClass);
}

void PrintFact(const std::string& who, const char* figure, bool value) {
    std::printf("%s %s once %d\n", who.c_str(), figure, value ? 1 : 0);
    std::fflush(stdout);
}

int FollowHandOff(const std::string& program, const char* windowClass) {
    const std::string who = ProgramName(program);
    Watched watched = StartWatched(program, windowClass, 0, true);
    int status = 0;
    if (!watched.run.failure.empty()) {
        PrintFailure(who, "follow", "once", "hand-off: " + watched.run.failure);
        status = 1;
    } else {
        Sleep(FollowMs);
        if (BareProcessRuns(ClientImageName, TH32CS_SNAPPROCESS))
            PrintFact(who, "follows_hand_off", ServicesRun());
        else {
            PrintFailure(who, "follow", "once", "hand-off: the client's copy did not run");
            status = 1;
        }
    }
    EndWatched(watched, windowClass);
    return status;
}

int FollowRestart(const std::string& program, const char* windowClass) {
    const std::string who = ProgramName(program);
    const std::string folder = program.substr(0, program.find_last_of('\\'));
    Watched watched = StartWatched(program, windowClass);
    if (!watched.run.failure.empty()) {
        PrintFailure(who, "follow", "once", "restart: " + watched.run.failure);
        EndWatched(watched, windowClass);
        return 1;
    }
    if (const UniqueHandle client{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                              watched.run.client)})
        End(client.get());
    const Launch again = LaunchProgram(folder + "\\" + ClientImageName);
    int status = 0;
    if (!again.failure.empty()) {
        PrintFailure(who, "follow", "once", "restart: the client's second start: " + again.failure);
        status = 1;
    } else {
        Sleep(FollowMs);
        PrintFact(who, "follows_restart",
                  WaitForSingleObject(watched.run.process.get(), 0) == WAIT_TIMEOUT);
    }
    EndWatched(watched, windowClass);
    return status;
}

// The console a program was given, if any: its window, read by attaching to
// it. A program without a console (a GUI program) shows none.
int FollowConsole(const std::string& program, const char* windowClass) {
    const std::string who = ProgramName(program);
    Watched watched = StartWatched(program, windowClass, CREATE_NEW_CONSOLE);
    int status = 0;
    if (!watched.run.failure.empty()) {
        PrintFailure(who, "follow", "once", "console: " + watched.run.failure);
        status = 1;
    } else {
        FreeConsole();
        if (AttachConsole(watched.run.processId)) {
            const HWND window = GetConsoleWindow();
            if (window)
                PrintFact(who, "console_window", IsWindowVisible(window));
            else {
                PrintFailure(who, "follow", "once", "console: this Wine's console has no window");
                status = 1;
            }
            FreeConsole();
        } else if (GetLastError() == ERROR_INVALID_HANDLE) {
            PrintFact(who, "console_window", false);
        } else {
            PrintFailure(who, "follow", "once",
                         "console: AttachConsole failed (error " + std::to_string(GetLastError()) +
                             ")");
            status = 1;
        }
    }
    EndWatched(watched, windowClass);
    return status;
}

int Follow(const std::string& program, const char* windowClass) {
    const int handOff = FollowHandOff(program, windowClass);
    const int restart = FollowRestart(program, windowClass);
    const int console = FollowConsole(program, windowClass);
    return handOff | restart | console;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool pairs = argc >= 5 && argc % 2 == 1;  // COUNT, then PROGRAM WINDOW_CLASS pairs
    if (mode == "start" && pairs)
        return MeasureStarts(std::max(1, std::atoi(argv[2])), Programs(argc, argv));
    if (mode == "hold" && argc == 4) {
        const StartRun run = MeasureStart(argv[2], argv[3], HoldMs);
        if (run.failure.empty()) return 0;
        PrintFailure(ProgramName(argv[2]), "hold", "once", run.failure);
        return 1;
    }
    if (mode == "wait" && pairs)
        return WaitWithPrograms(std::max(1, std::atoi(argv[2])), Programs(argc, argv));
    if (mode == "follow" && argc == 4) return Follow(argv[2], argv[3]);
    if (mode == "tick" && argc == 5)
        return MeasureTicks(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])),
                            std::max(1, std::atoi(argv[4])));
    std::fprintf(stderr,
                 "usage: measure start RUNS PROGRAM WINDOW_CLASS [PROGRAM WINDOW_CLASS]...\n"
                 "       measure hold PROGRAM WINDOW_CLASS\n"
                 "       measure wait SECONDS PROGRAM WINDOW_CLASS [PROGRAM WINDOW_CLASS]...\n"
                 "       measure follow PROGRAM WINDOW_CLASS\n"
                 "       measure tick CALLS PAIRS ROUNDS\n");
    return 2;
}
