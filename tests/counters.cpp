#include "tests/counters.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "services/owners.h"

namespace {

template <typename Function>
Function FromNtdll(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

// The handles of this process that GetHandleInformation answers for. Wine
// gives out the lowest free value, so its table has ended once a long run of
// values names nothing.
size_t HandlesAnswering() {
    constexpr UINT_PTR EmptyRunAtTheEnd = 1024 * 4;
    size_t alive = 0;
    DWORD flags = 0;
    for (UINT_PTR value = 4, lastAlive = 0; value - lastAlive <= EmptyRunAtTheEnd; value += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++alive;
            lastAlive = value;
        }
    return alive;
}

// An entry of the GDI handle table that the process environment block
// points at (GdiSharedHandleTable). Its addresses are 64-bit in a 64-bit
// process and in a 32-bit one on a 64-bit system, 32-bit on a 32-bit system.
template <typename Address>
struct GdiTableEntry {
    Address kernelObject;
    USHORT processId;  // 0 under wine, whose table holds this process's objects only
    USHORT count;
    USHORT unique;  // the high word of the object's handle
    BYTE type;
    BYTE flags;
    Address userObject;
};
static_assert(sizeof(GdiTableEntry<UINT64>) == 24 && sizeof(GdiTableEntry<UINT32>) == 16);
constexpr size_t GdiTableEntries = 0x10000;
// Where a process environment block keeps GdiSharedHandleTable.
constexpr size_t GdiTableInPeb32 = 0x94, GdiTableInPeb64 = 0xF8;
constexpr size_t GdiTableInPeb = sizeof(void*) == 8 ? GdiTableInPeb64 : GdiTableInPeb32;
// A 32-bit process on a 64-bit system has a 64-bit thread block as well: its
// own block keeps how far away that one is (WowTebOffset, a LONG), and the
// 64-bit block points at the process's 64-bit environment block.
constexpr size_t WowTebOffsetInTeb = 0xFDC;
constexpr size_t PebInTeb64 = 0x60;

// The objects of this process in the table read as Entry records; nothing
// when the entry of a bitmap just made does not fit that reading.
template <typename Entry>
std::optional<size_t> ObjectsInGdiTableAs(const BYTE* table, size_t readable) {
    const auto* entries = reinterpret_cast<const Entry*>(table);
    const size_t count = std::min(GdiTableEntries, readable / sizeof(Entry));
    const UniqueBitmap probe(CreateBitmap(1, 1, 1, 1, nullptr));
    const auto handle = reinterpret_cast<UINT_PTR>(probe.get());
    const size_t index = handle & 0xFFFF;
    if (!probe || index >= count || !entries[index].type ||
        entries[index].unique != ((handle >> 16) & 0xFFFF))
        return std::nullopt;
    const auto me = static_cast<USHORT>(GetCurrentProcessId());
    size_t mine = 0;
    for (size_t i = 0; i < count; ++i)
        if (i != index && entries[i].type && (entries[i].processId == me || entries[i].processId == 0))
            ++mine;
    return mine;
}

// The address kept at base + offset as a pointer here; null when it is out
// of this process's reach.
template <typename Address>
const BYTE* AddressAt(const BYTE* base, size_t offset) {
    const Address address = *reinterpret_cast<const Address*>(base + offset);
    return address <= UINTPTR_MAX ? reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(address)) : nullptr;
}

// NtCurrentTeb's segment read trips gcc's -Warray-bounds; the thread's basic
// information names its block as well.
const BYTE* CurrentTeb() {
    struct ThreadBasics {
        NTSTATUS exitStatus;
        PVOID teb;
        CLIENT_ID client;
        KAFFINITY affinity;
        LONG priority, basePriority;
    };
    using Query = NTSTATUS(NTAPI*)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = FromNtdll<Query>("NtQueryInformationThread");
    ThreadBasics basics{};
    if (!query || query(GetCurrentThread(), ThreadBasicInformation, &basics, sizeof basics, nullptr))
        return nullptr;
    return static_cast<const BYTE*>(basics.teb);
}

// Wine leaves the table out of a 32-bit process's own environment block and
// points only the process's 64-bit one at it.
const BYTE* GdiTableOfWow64Process() {
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) return nullptr;
    const BYTE* teb = CurrentTeb();
    const LONG toTeb64 = teb ? *reinterpret_cast<const LONG*>(teb + WowTebOffsetInTeb) : 0;
    const BYTE* peb64 = toTeb64 ? AddressAt<UINT64>(teb + toTeb64, PebInTeb64) : nullptr;
    return peb64 ? AddressAt<UINT64>(peb64, GdiTableInPeb64) : nullptr;
}

const BYTE* GdiTable() {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = FromNtdll<Query>("NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr))
        return nullptr;
    const auto* peb = reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
    if (const BYTE* table = AddressAt<UINT_PTR>(peb, GdiTableInPeb)) return table;
    return GdiTableOfWow64Process();
}

size_t ObjectsInGdiTable() {
    const BYTE* table = GdiTable();
    MEMORY_BASIC_INFORMATION region{};
    if (!table || !VirtualQuery(table, &region, sizeof region)) return 0;
    // Read no further than the pages that hold the table's start.
    const size_t readable = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize - table;
    if (const auto wide = ObjectsInGdiTableAs<GdiTableEntry<UINT64>>(table, readable)) return *wide;
    if (sizeof(void*) == 4)
        if (const auto narrow = ObjectsInGdiTableAs<GdiTableEntry<UINT32>>(table, readable)) return *narrow;
    return 0;
}

}  // namespace

size_t KernelHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count) return count;
    return HandlesAnswering();
}

size_t GdiObjectCount() {
    if (const DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return count;
    return ObjectsInGdiTable();
}

// Menus are the USER objects the program makes over and over. A handle
// whose high word is 0 stands for any generation of its slot, on Windows as
// under wine, so every slot can be asked.
size_t MenusAlive() {
    size_t alive = 0;
    for (UINT_PTR slot = 0; slot <= 0xFFFF; ++slot)
        if (IsMenu(reinterpret_cast<HMENU>(slot))) ++alive;
    return alive;
}

size_t UserObjectCount() {
    if (const DWORD count = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS)) return count;
    return MenusAlive();
}
