// Virtual memory over mmap, the process heap over malloc, and the system's memory figures.
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Kernel32.h"
#include "platform/Modules.h"

namespace platform::kernel32 {

namespace {

// Serves the Windows memory calls on Linux. The Virtual calls share one table of regions, keyed by
// base address and guarded by one mutex: VirtualAlloc with a null address maps memory and adds an
// entry, and later calls find that entry again and change the real page access together with the
// protection recorded per page. The heap calls go straight to the C allocator and leave that table
// alone. The status calls take their figures from sysconf and /proc when asked. Tables at the end
// pair the functions with the DLL names they are exported under.
std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// One region per VirtualAlloc with a null address; every page is either reserved (no access)
// or committed with a protection.
struct Region {
    // A multiple of the page size, so pageProtect holds exactly size / page entries.
    std::size_t size;
    DWORD allocationProtect;
    // PAGE_NOACCESS is not zero, so a page committed without access stays distinct from one that
    // is merely reserved.
    std::vector<DWORD> pageProtect;  // 0: reserved only
};

// The mutex is held across the mapping call as well as the table update, so an address the kernel
// hands out again cannot meet a stale entry.
struct Regions {
    std::mutex mutex;
    std::map<std::uintptr_t, Region> byBase;
};

// Allocated once and not destroyed, so calls made while static objects are torn down at exit still
// find the table.
Regions& TheRegions() {
    static Regions* regions = new Regions;
    return *regions;
}

// Compares the whole value, so a protection combined with a modifier bit falls to the default. The
// result there is -1 because 0 is already PROT_NONE; VirtualAlloc turns it into
// ERROR_INVALID_PARAMETER.
int PosixProtection(DWORD protect) {
    switch (protect) {
        case PAGE_NOACCESS:
            return PROT_NONE;
        case PAGE_READONLY:
            return PROT_READ;
        case PAGE_READWRITE:
            return PROT_READ | PROT_WRITE;
        case PAGE_EXECUTE:
            return PROT_EXEC;
        case PAGE_EXECUTE_READ:
            return PROT_READ | PROT_EXEC;
        case PAGE_EXECUTE_READWRITE:
            return PROT_READ | PROT_WRITE | PROT_EXEC;
        default:
            return -1;
    }
}

// Regions of at least this size start on a boundary of it and ask the kernel for huge pages: a
// heap spreads its blocks over megabytes, and with 4 KB pages nearly every block it touches costs
// a TLB miss besides the cache miss.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Maps `bytes` of fresh anonymous memory; from kHugePage up the start is aligned to kHugePage
// (more is mapped, and the ends are trimmed) and the range is advised for huge pages, which the
// kernel then uses for every aligned 2 MB stretch of it.
void* MapFresh(std::size_t bytes, int prot, int flags) {
    // Expects a byte count already rounded to whole pages, which VirtualAlloc provides; the
    // trimming below relies on it.
    if (bytes < kHugePage) return mmap(nullptr, bytes, prot, flags, -1, 0);
    // mmap returns a page boundary, so at most kHugePage less one page is lost in reaching an
    // aligned start. With 4 KB pages, 3 MB (0x300000) becomes 0x4FF000 bytes.
    std::size_t padded = bytes + kHugePage - PageSize();
    void* mapped = mmap(nullptr, padded, prot, flags, -1, 0);
    if (mapped == MAP_FAILED) return MAP_FAILED;
    auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounds up to the next multiple of 2 MB. A mapping at 0x201000 gives 0x400000, so 0x1FF000
    // bytes are cut off in front; it ends at 0x700000, exactly aligned + bytes, and no tail is
    // left to trim.
    std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    std::uintptr_t end = start + padded;
    if (end > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    // The advice is a hint, so its result does not decide whether the mapping succeeds.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The region holding `address`, or end().
std::map<std::uintptr_t, Region>::iterator FindRegion(Regions& regions, std::uintptr_t address) {
    // upper_bound gives the first region starting after the address, so the one before it is the
    // only candidate, as regions do not overlap. With a region at 0x10000 of size 0x4000, 0x13FFF
    // is found and 0x14000 is not. The caller holds the regions mutex.
    auto it = regions.byBase.upper_bound(address);
    if (it == regions.byBase.begin()) return regions.byBase.end();
    --it;
    return address < it->first + it->second.size ? it : regions.byBase.end();
}

}  // namespace

// With a null address this makes a new region, reserved or committed at once; with an address it
// commits pages inside an existing region. Protection and flags are checked first, so a bad
// argument changes nothing.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
    int prot = PosixProtection(protect);
    if (size == 0 || prot < 0 || (allocationType & (MEM_COMMIT | MEM_RESERVE)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t page = PageSize();
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> lock(regions.mutex);
    if (address == nullptr) {
        // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192 and the region
        // gets two page entries.
        std::size_t bytes = (size + page - 1) / page * page;
        bool commit = (allocationType & MEM_COMMIT) != 0;
        // A plain reservation is mapped without access and without swap accounting, so a large one
        // costs address space rather than memory. MEM_COMMIT alone also creates a region here.
        void* base = MapFresh(bytes, commit ? prot : PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | (commit ? 0 : MAP_NORESERVE));
        if (base == MAP_FAILED) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // allocationProtect keeps the protection asked for even on a plain reservation, where the
        // page entries are 0; VirtualQuery reports the two separately.
        regions.byBase[reinterpret_cast<std::uintptr_t>(base)] =
            Region{bytes, protect, std::vector<DWORD>(bytes / page, commit ? protect : 0)};
        return base;
    }
    // Committing pages of a region reserved earlier.
    auto start = reinterpret_cast<std::uintptr_t>(address) / page * page;
    auto it = FindRegion(regions, start);
    // The range must lie within a single region. The check uses the unrounded end, which is enough
    // because the region itself ends on a page boundary.
    if ((allocationType & MEM_COMMIT) == 0 || it == regions.byBase.end() ||
        reinterpret_cast<std::uintptr_t>(address) + size > it->first + it->second.size) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    // Every page the range touches is committed. With 4096-byte pages, 0x1000 bytes at offset
    // 0x1800 cover offsets 0x1000 to 0x3000, two pages.
    std::uintptr_t end =
        (reinterpret_cast<std::uintptr_t>(address) + size + page - 1) / page * page;
    // The access changes before the records do, so a failure leaves pageProtect as it was. Pages
    // that are already committed keep their contents and just take the new protection.
    if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (std::uintptr_t p = start; p < end; p += page) {
        it->second.pageProtect[(p - it->first) / page] = protect;
    }
    // Returns the start rounded down to a page, which can lie below the address passed in.
    return reinterpret_cast<LPVOID>(start);
}

// MEM_RELEASE drops a whole region and its table entry; MEM_DECOMMIT returns pages to the reserved
// state and keeps the entry. The flag is compared for equality, so a combination of both is
// refused.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    const std::size_t page = PageSize();
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> lock(regions.mutex);
    auto base = reinterpret_cast<std::uintptr_t>(address);
    if (freeType == MEM_RELEASE) {
        // An exact lookup rather than FindRegion: release takes just the base that VirtualAlloc
        // returned, with a size of 0.
        auto it = regions.byBase.find(base);
        if (it == regions.byBase.end() || size != 0) {
            SetLastError(it == regions.byBase.end() ? ERROR_INVALID_ADDRESS
                                                    : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The length comes from the table entry, so the unmapping has to precede the erase.
        munmap(address, it->second.size);
        regions.byBase.erase(it);
        return TRUE;
    }
    if (freeType == MEM_DECOMMIT) {
        auto it = FindRegion(regions, base);
        if (it == regions.byBase.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // A size of 0 means from this page to the end of the region. Otherwise the range widens to
        // whole pages, as it does for a commit.
        std::uintptr_t start = base / page * page;
        std::uintptr_t end =
            size == 0 ? it->first + it->second.size : (base + size + page - 1) / page * page;
        // This has to come before the mapping below: MAP_FIXED replaces whatever lies in its
        // range, including mappings beyond the region.
        if (end > it->first + it->second.size) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Fresh zero pages without access, as a decommitted range reads back on Windows.
        mmap(reinterpret_cast<void*>(start), end - start, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        // The new mapping takes the region's huge-page advice again (so it merges back with the
        // rest of the region and a later commit gets huge pages).
        if (it->second.size >= kHugePage) {
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        }
        for (std::uintptr_t p = start; p < end; p += page) {
            it->second.pageProtect[(p - it->first) / page] = 0;
        }
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Describes the run of equally protected pages that starts at the page holding the address.
// Returns the number of bytes written to info, or 0 on failure.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    if (info == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::size_t page = PageSize();
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> lock(regions.mutex);
    auto at = reinterpret_cast<std::uintptr_t>(address) / page * page;
    // Clearing first leaves AllocationBase null and Type 0 for an address outside the table.
    std::memset(info, 0, sizeof(*info));
    info->BaseAddress = reinterpret_cast<LPVOID>(at);
    auto it = FindRegion(regions, at);
    if (it == regions.byBase.end()) {
        // Memory this layer did not hand out: one page of free (or foreign) address space.
        info->RegionSize = page;
        info->State = MEM_FREE;
        info->Protect = PAGE_NOACCESS;
        return sizeof(*info);
    }
    const Region& region = it->second;
    std::size_t first = (at - it->first) / page;
    std::size_t last = first;
    // Extends forward only, so BaseAddress is the queried page and not the start of the run. For
    // pages {read-write, read-write, 0, 0}, asking about the second reports one page and asking
    // about the third reports two.
    while (last + 1 < region.pageProtect.size() &&
           region.pageProtect[last + 1] == region.pageProtect[first]) {
        ++last;
    }
    info->AllocationBase = reinterpret_cast<LPVOID>(it->first);
    info->AllocationProtect = region.allocationProtect;
    info->RegionSize = (last - first + 1) * page;
    info->State = region.pageProtect[first] != 0 ? MEM_COMMIT : MEM_RESERVE;
    info->Protect = region.pageProtect[first];
    info->Type = MEM_PRIVATE;
    return sizeof(*info);
}

// ---- The process heap -----------------------------------------------------------------------

namespace {
// A token that is compared and not dereferenced; the heap calls refuse a handle with another
// value.
const HANDLE kProcessHeap = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7E0000));
}

HANDLE GetProcessHeap() {
    return kProcessHeap;
}

// HEAP_ZERO_MEMORY is the one flag that has an effect here.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != kProcessHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // malloc(0) may return null, which the caller would take for failure; asking for one byte
    // keeps null for a real lack of memory.
    if (bytes == 0) bytes = 1;
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes) : std::malloc(bytes);
    if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
    if (heap != kProcessHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // free accepts null, so freeing a null block succeeds.
    std::free(block);
    return TRUE;
}

// ---- System figures -------------------------------------------------------------------------

namespace {

// Fields of /proc/meminfo in bytes (0 when absent).
std::map<std::string, ULONGLONG> ReadMemInfo() {
    std::map<std::string, ULONGLONG> fields;
    std::ifstream file("/proc/meminfo");
    std::string name;
    ULONGLONG kilobytes = 0;
    std::string unit;
    // Reads a name and a number, then skips the rest of the line. "MemTotal: 2048 kB" is stored as
    // MemTotal = 2097152. Reading ends at the first line that does not fit, and a file that cannot
    // be opened gives an empty map.
    while (file >> name >> kilobytes) {
        if (!name.empty() && name.back() == ':') name.pop_back();
        fields[name] = kilobytes * 1024;
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return fields;
}

// Shared by both status calls. It leaves dwLength alone, which each caller handles in its own way.
void FillMemoryStatus(MEMORYSTATUSEX& status) {
    auto info = ReadMemInfo();
    ULONGLONG total = info["MemTotal"];
    // MemAvailable also counts memory the kernel can reclaim, so it is preferred to MemFree. count
    // is used because indexing a missing name would insert a 0.
    ULONGLONG available = info.count("MemAvailable") ? info["MemAvailable"] : info["MemFree"];
    if (total == 0) {
        // Without a total from /proc, sysinfo supplies both figures, in units of mem_unit bytes.
        struct sysinfo si {};
        sysinfo(&si);
        total = static_cast<ULONGLONG>(si.totalram) * si.mem_unit;
        available = static_cast<ULONGLONG>(si.freeram) * si.mem_unit;
    }
    // The values are unsigned, so an available figure above the total would wrap in the
    // subtraction below.
    if (available > total) available = total;
    // The percentage in use, rounded down: 16 GB in total with 4 GB available gives 75. A total of
    // 0 gives 0 instead of a division by zero.
    status.dwMemoryLoad = total == 0 ? 0 : static_cast<DWORD>((total - available) * 100 / total);
    status.ullTotalPhys = total;
    status.ullAvailPhys = available;
    // The page file figures are memory plus swap: 16 GB with 2 GB of swap reports 18 GB. Without
    // swap entries the lookup adds 0.
    status.ullTotalPageFile = total + info["SwapTotal"];
    status.ullAvailPageFile = available + info["SwapFree"];
    // A 64-bit process: 128 TB of user address space.
    status.ullTotalVirtual = 0x7FFFFFFE0000ULL;
    status.ullAvailVirtual = status.ullTotalVirtual;
    status.ullAvailExtendedVirtual = 0;
}

}  // namespace

namespace {
// 0 or less means that the real processor count is used.
std::atomic<int> gProcessorCountOverride{0};
}  // namespace

void SetLogicalProcessorCountForTests(int count) {
    gProcessorCountOverride = count;
}

void GetSystemInfo(SYSTEM_INFO* info) {
    std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
    info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__aarch64__)
    info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->dwPageSize = static_cast<DWORD>(PageSize());
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFULL);
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (gProcessorCountOverride > 0) processors = gProcessorCountOverride;
    if (processors < 1) processors = 1;
    info->dwNumberOfProcessors = static_cast<DWORD>(processors);
    // Sets one bit per processor: 8 gives 255. Shifting a 64-bit value by 64 is undefined, so from
    // 64 processors on the full mask is given directly.
    info->dwActiveProcessorMask =
        processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    // The caller sets dwLength beforehand, and it must match exactly.
    if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FillMemoryStatus(*status);
    return TRUE;
}

// Takes no length from the caller but writes it, and copies the figures from the extended form.
void GlobalMemoryStatus(MEMORYSTATUS* status) {
    MEMORYSTATUSEX ex{};
    FillMemoryStatus(ex);
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwMemoryLoad = ex.dwMemoryLoad;
    status->dwTotalPhys = static_cast<SIZE_T>(ex.ullTotalPhys);
    status->dwAvailPhys = static_cast<SIZE_T>(ex.ullAvailPhys);
    status->dwTotalPageFile = static_cast<SIZE_T>(ex.ullTotalPageFile);
    status->dwAvailPageFile = static_cast<SIZE_T>(ex.ullAvailPageFile);
    status->dwTotalVirtual = static_cast<SIZE_T>(ex.ullTotalVirtual);
    status->dwAvailVirtual = static_cast<SIZE_T>(ex.ullAvailVirtual);
}

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes; 0 when missing.
SIZE_T StatusBytes(const char* name) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return 0;
    char line[256];
    SIZE_T bytes = 0;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file)) {
        // The colon makes the match cover the whole name, so a longer name with the same beginning
        // is passed over. After a match, line[length] is at worst the terminator.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            unsigned long long kb = 0;
            if (std::sscanf(line + length + 1, "%llu", &kb) == 1)
                bytes = static_cast<SIZE_T>(kb * 1024);
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

// Accepts only the current-process pseudo handle, -1, since the figures come from /proc/self.
BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD size) {
    if (counters == nullptr || size < sizeof(PROCESS_MEMORY_COUNTERS) ||
        process != reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
        return FALSE;
    *counters = PROCESS_MEMORY_COUNTERS{};
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize = StatusBytes("VmRSS");
    // The two figures come from separate reads of the file, and VmHWM may be missing and read as
    // 0; the maximum keeps the peak from falling below the current size.
    counters->PeakWorkingSetSize = std::max(StatusBytes("VmHWM"), counters->WorkingSetSize);
    counters->PagefileUsage = StatusBytes("VmData") + StatusBytes("VmStk");
    // No peak is read for this figure, so it repeats the current one.
    counters->PeakPagefileUsage = counters->PagefileUsage;
    return TRUE;
}

namespace {
const ModuleExports kProcessStatus("psapi.dll",
                                   {{"GetProcessMemoryInfo", Export(&GetProcessMemoryInfo)}});
// GetProcessMemoryInfo is listed here under its K32 name and above under its plain name; both lead
// to the same function.
const ModuleExports kExports("kernel32.dll",
                             {{"VirtualAlloc", Export(&VirtualAlloc)},
                              {"VirtualFree", Export(&VirtualFree)},
                              {"VirtualQuery", Export(&VirtualQuery)},
                              {"GetProcessHeap", Export(&GetProcessHeap)},
                              {"HeapAlloc", Export(&HeapAlloc)},
                              {"HeapFree", Export(&HeapFree)},
                              {"GetSystemInfo", Export(&GetSystemInfo)},
                              {"GlobalMemoryStatus", Export(&GlobalMemoryStatus)},
                              {"GlobalMemoryStatusEx", Export(&GlobalMemoryStatusEx)},
                              {"K32GetProcessMemoryInfo", Export(&GetProcessMemoryInfo)}});
}  // namespace

}  // namespace platform::kernel32
