#include "tests/counters.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "services/owners.h"

namespace {

constexpr ULONG SystemHandleInformationClass = 16;

struct SystemHandle {
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandle handles[1];
};

template <typename Function>
Function FromNtdll(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

size_t HandlesInSystemList() {
    using Query = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = FromNtdll<Query>("NtQuerySystemInformation");
    if (!query) return 0;
    std::vector<BYTE> buffer(1 << 20);
    for (ULONG needed = 0; query(SystemHandleInformationClass, buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &needed) != 0;)
        if (buffer.size() >= (64u << 20)) return 0;
        else buffer.resize(buffer.size() * 2);
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    size_t mine = 0;
    for (ULONG i = 0; i < list->count; ++i)
        if (list->handles[i].processId == GetCurrentProcessId()) ++mine;
    return mine;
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
constexpr size_t GdiTableInPeb = sizeof(void*) == 8 ? 0xF8 : 0x94;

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

size_t ObjectsInGdiTable() {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    const auto query = FromNtdll<Query>("NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr))
        return 0;
    const auto* peb = reinterpret_cast<const BYTE*>(basic.PebBaseAddress);
    const auto* table = *reinterpret_cast<const BYTE* const*>(peb + GdiTableInPeb);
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
    return HandlesInSystemList();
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
