// The Windows types, constants and structures that the library's callers use, declared with
// their documented sizes and values. Wide text is UTF-16 (char16_t) on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBOOL = BOOL*;
using LPDWORD = DWORD*;
using PLONG = LONG*;

using HANDLE = void*;
// Declared but left incomplete, so callers can hold and compare an HMODULE without seeing its
// contents. A distinct pointer type also stops a plain HANDLE (void*) from being passed as a
// module without a cast; the other direction converts silently.
struct PlatformModule;
using HMODULE = PlatformModule*;
using HINSTANCE = HMODULE;
// A looked-up entry point; the caller casts it to the entry's own type.
using FARPROC = std::intptr_t (*)();

// BOOL is a 32-bit integer, not bool, so a call may report success with a non-zero value other
// than 1. Test results against FALSE or for non-zero; comparing with TRUE can turn success into
// failure.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// All bits set, which is different from null. In Win32 the file-opening calls report failure with
// this value while many other creators return null, so a null check alone misses a failed open. It
// is const rather than constexpr because reinterpret_cast is not allowed in a constant expression.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Two views of the same eight bytes; on a little-endian machine LowPart is the low half of
// QuadPart. An offset of 0x140000000 (5 GiB) reads back as HighPart 1 and LowPart 0x40000000. Only
// the high half is signed: -1 gives LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// A rectangle of four signed 32-bit edges; right and bottom are exclusive.
struct RECT {
    // Because right and bottom lie just outside, the width is right - left with no +1: edges 100
    // and 740 cover 640 columns, the last being 739. Signed edges allow for monitors placed left
    // of or above the primary one.
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// Files and folders.
inline constexpr DWORD MAX_PATH = 260;

// Combine the halves as (high << 32) | low, widening the high half to 64 bits before the shift.
// Keeping two DWORDs instead of one 64-bit field gives 4-byte alignment, which the find and file
// information records below depend on for their layout.
struct FILETIME {  // 100-ns intervals since 1601-01-01 UTC
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Eight WORDs, 16 bytes. The weekday (0 is Sunday) sits between month and day, so a positional
// initializer written as year, month, day puts the day in the wrong field. Months count from 1,
// unlike tm_mon in the C library.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 592 bytes without padding: 44 of numbers, 520 for the long name and 28 for the short one.
// Inserting a field or changing FILETIME's alignment would shift the names for code that relies on
// the Windows layout.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first here, the reverse of FILETIME. The size is (nFileSizeHigh << 32) |
    // nFileSizeLow with the high half widened first; the low half alone is wrong from 4 GiB
    // upwards.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// The narrow twin: the same 44 bytes of numbers, then byte names, 318 bytes in all, rounded up to
// 320 by the 4-byte alignment. The name arrays start at the same offset as in the wide form but
// differ in length, so the two cannot be cast to each other.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};

// What GetFileInformationByHandle tells of an open file.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;  // the file's names: more than 1 for a file with hard links
    // The two index halves identify a file only together with dwVolumeSerialNumber. Two handles
    // refer to the same file when the three values match, which holds even if it was opened
    // through different names.
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

// nLength is to be set to sizeof(SECURITY_ATTRIBUTES) by the caller. On a 64-bit build that is 24,
// not 16, because the pointer forces padding after nLength and at the end.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;  // overlapped file calls are not offered (callers pass null)
using LPOVERLAPPED = OVERLAPPED*;

// CreateFile access, sharing, disposition and attributes.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
// The five dispositions are alternatives, not bits, and must not be combined: CREATE_NEW |
// CREATE_ALWAYS is 3, which means OPEN_EXISTING. CREATE_NEW refuses an existing file, while
// CREATE_ALWAYS empties it.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
// Stands for the absence of other attributes and is meaningful only by itself. To test for a
// folder, mask with FILE_ATTRIBUTE_DIRECTORY rather than comparing the whole value, since a hidden
// folder has 0x12.
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
// SetFilePointer origins and failure values.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
// This can also be the low half of a valid position, such as 0x1FFFFFFFF. A caller that works with
// large files has to consult GetLastError as well before treating it as a failure.
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
// The same ambiguity applies to sizes: a file of 4 GiB - 1 bytes has this exact low half, so the
// value alone does not prove an error.
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// Code pages.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
// The number of a real code page, whereas CP_ACP and CP_OEMCP are placeholders for whichever page
// the system has chosen. Text that must read the same on another machine needs this one.
inline constexpr UINT CP_UTF8 = 65001;

// MultiByteToWideChar flags.
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
// WideCharToMultiByte flags.
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Error codes (GetLastError).
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
// How a directory enumeration reports its normal end in Win32. A loop should treat it as
// completion and other codes as a real failure that may have cut the listing short.
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
// Win32 has two codes for an existing name: this one comes from creating a file with CREATE_NEW,
// while ERROR_ALREADY_EXISTS (183) comes from creating a folder and also accompanies a successful
// CREATE_ALWAYS or OPEN_ALWAYS on an existing file. Callers that accept an existing name must
// check for the right one.
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_DISK_FULL = 112;
// Tells the caller to retry with a larger buffer rather than give up. HttpQueryInfoA uses it this
// way and hands back the size needed.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// Threads.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
// Shares its number space with real exit codes. A thread that returns 259 looks as if it were
// still running, so wait on the handle when the answer matters and avoid 259 as a return value.
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// Lies far outside the -15 to 15 scale above, so a failed query cannot be mistaken for a priority.
// A plain -1 would collide with THREAD_PRIORITY_BELOW_NORMAL.
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Waits.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// The base to which the index of the signalled object is added, so a wait on several handles
// yields 0 to 63 and the index is result - WAIT_OBJECT_0. The limit of 64 handles keeps that range
// clear of WAIT_ABANDONED_0 at 128, whose own range ends at 191, below WAIT_TIMEOUT at 258.
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// Numerically equal to INFINITE, but one is a result and the other a timeout. A computed timeout
// must not reach 0xFFFFFFFF by underflow, for instance 0 - 1, or the wait has no limit.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// The critical section record, with the 64-bit layout (40 bytes). Our lock keeps its state in
// these fields: LockCount is the lock word (0 free, 1 held, 2 held with waiters), RecursionCount
// the owner's entry count and OwningThread the owner's thread id.
struct CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    // Pointer-sized although it holds a thread id rather than a handle that could be waited on or
    // closed.
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Virtual memory.
inline constexpr DWORD MEM_COMMIT = 0x00001000;
// Reserving claims addresses without storage, and committing makes them usable; MEM_RESERVE |
// MEM_COMMIT (0x3000) does both at once. Touching memory that is reserved but not committed
// faults.
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000;
// Gives back the address range itself, while MEM_DECOMMIT drops the storage and keeps the range
// reserved. In Win32 a release takes the base of the original reservation and a size of 0.
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD MEM_FREE = 0x00010000;
inline constexpr DWORD MEM_PRIVATE = 0x00020000;
// The protection values have one bit apiece but are alternatives: one is chosen per region.
// Writable does not imply executable, so code written under PAGE_READWRITE needs a change of
// protection before it can run.
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
// Describes a run of neighbouring pages with the same attributes. Walking the address space means
// continuing at BaseAddress + RegionSize. On a 64-bit build it takes 48 bytes, and PartitionId
// fills space that would otherwise be padding before RegionSize.
struct MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;
    LPVOID AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;
    // Holds MEM_COMMIT, MEM_RESERVE or MEM_FREE. For a free region the allocation base, the
    // protection and the type carry no information, so check this field first.
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

// Heaps.
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// System information.
inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;
inline constexpr DWORD PROCESSOR_AMD_X8664 = 8664;
struct SYSTEM_INFO {
    // The architecture shares its storage with the old dwOemId and is the low half of it on a
    // little-endian machine. Compare s.wProcessorArchitecture with the PROCESSOR_ARCHITECTURE_
    // values, not the whole DWORD, which includes the reserved half.
    union {
        DWORD dwOemId;
        struct {
            WORD wProcessorArchitecture;
            WORD wReserved;
        } s;
    } u;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    // One bit per processor, so a 64-bit mask can name at most 64 of them.
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    // The step at which reservations start, which may be coarser than dwPageSize. On Windows these
    // are typically 65536 and 4096, so rounding a base address to the page size alone is not
    // enough.
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
// The sizes are SIZE_T and follow the build's pointer width, so a 32-bit build cannot express 4
// GiB or more here. MEMORYSTATUSEX below uses 64-bit fields regardless of the build.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};
struct MEMORYSTATUSEX {
    // The caller fills this in with sizeof(MEMORYSTATUSEX), 64 bytes, before the Win32 query,
    // which refuses a record of another size.
    DWORD dwLength;
    DWORD dwMemoryLoad;
    ULONGLONG ullTotalPhys;
    ULONGLONG ullAvailPhys;
    ULONGLONG ullTotalPageFile;
    ULONGLONG ullAvailPageFile;
    ULONGLONG ullTotalVirtual;
    ULONGLONG ullAvailVirtual;
    ULONGLONG ullAvailExtendedVirtual;
};

// Time.
// Multimedia timer results.
using MMRESULT = UINT;
// Success is 0 in the timer, general multimedia and joystick families alike, so one zero test
// serves them. The failure codes come from separate ranges: 97 for timers, small numbers for
// general errors and the 160s for joysticks.
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// The system joystick functions.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT JOYERR_NOERROR = 0;
inline constexpr MMRESULT JOYERR_PARMS = 165;
inline constexpr MMRESULT JOYERR_UNPLUGGED = 167;

// These bits describe wCaps in JOYCAPSW. A device reporting 0x13 has Z and R axes and a hat; the
// position fields of axes without their bit should be ignored. X and Y have no bit because they
// are taken for granted.
inline constexpr UINT JOYCAPS_HASZ = 0x01;
inline constexpr UINT JOYCAPS_HASR = 0x02;
inline constexpr UINT JOYCAPS_HASU = 0x04;
inline constexpr UINT JOYCAPS_HASV = 0x08;
inline constexpr UINT JOYCAPS_HASPOV = 0x10;
inline constexpr UINT JOYCAPS_POVCTS = 0x40;

inline constexpr DWORD JOY_RETURNALL = 0xFF;
// A 16-bit pattern in a 32-bit field, so compare with 0xFFFF and not (DWORD)-1. Real directions
// are in hundredths of a degree clockwise from forward, 9000 being right; test for the centre
// before converting to an angle.
inline constexpr DWORD JOY_POVCENTERED = 0xFFFF;

struct JOYCAPSW {
    WORD wMid;
    WORD wPid;
    WCHAR szPname[32];
    // The limits are needed to scale raw axis positions: (raw - min) / (max - min). With 0 and
    // 65535, a raw 32768 gives about 0.5. Guard against equal limits, which would divide by zero.
    // The R, U and V limits stand further down, after the button and period fields.
    UINT wXmin;
    UINT wXmax;
    UINT wYmin;
    UINT wYmax;
    UINT wZmin;
    UINT wZmax;
    UINT wNumButtons;
    UINT wPeriodMin;
    UINT wPeriodMax;
    UINT wRmin;
    UINT wRmax;
    UINT wUmin;
    UINT wUmax;
    UINT wVmin;
    UINT wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    WCHAR szRegKey[32];
    WCHAR szOEMVxD[260];
};

struct JOYINFOEX {
    // Set to sizeof(JOYINFOEX), 13 DWORDs or 52 bytes, before the call, and dwFlags to the parts
    // wanted. Both are inputs; the fields from dwXpos on are results.
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    // One bit per button, the first button in bit 0, so 0x5 means the first and third are held.
    // dwButtonNumber is a separate value and not an index into this mask.
    DWORD dwButtons;
    DWORD dwButtonNumber;
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
};

// timeGetDevCaps: the timer's shortest and longest period in milliseconds.
struct TIMECAPS {
    // A requested period should be clamped to this range, since a value outside it is refused with
    // TIMERR_NOCANDO in Win32.
    UINT wPeriodMin;
    UINT wPeriodMax;
};

// Window and registry handles.
struct HWND__;
using HWND = HWND__*;
// An incomplete type of its own, like the other handle tags, so the compiler rejects an HKEY where
// an HWND is expected. With void* handles such a mix-up would compile.
struct HKEY__;
using HKEY = HKEY__*;

// Version queries (GetVersionEx, VerifyVersionInfo, RtlGetVersion).
struct OSVERSIONINFOA {  // 148 bytes
    // Set by the caller before the query. The size tells the callee which record it was given: 148
    // for this one, 156 for OSVERSIONINFOEXA, which starts with the same fields and adds eight
    // bytes.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {  // 276 bytes
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA {  // 156 bytes
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
struct OSVERSIONINFOEXW {  // 284 bytes
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// Minor is bit 0 and major bit 1, the opposite of how a version is written. These bits select the
// fields to compare, while the VER_EQUAL to VER_LESS_EQUAL numbers choose the comparison.
inline constexpr DWORD VER_MINORVERSION = 0x0000001;
inline constexpr DWORD VER_MAJORVERSION = 0x0000002;
inline constexpr DWORD VER_BUILDNUMBER = 0x0000004;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;
// In Win32 a version check that ran properly but was not satisfied fails with this code. Another
// code means the check itself could not be made.
inline constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;

// ---- Windows, messages, displays and the clipboard (user32, gdi32, shell32).
struct HDC__;
using HDC = HDC__*;
// Brushes, bitmaps, regions and fonts are aliases of this one type, so the compiler does not tell
// them apart and overloads on them would clash. HICON and HCURSOR likewise share a type.
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBRUSH = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HRGN = HGDIOBJ;
using HFONT = HGDIOBJ;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HMENU__;
using HMENU = HMENU__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HDROP__;
using HDROP = HDROP__*;
struct HTOUCHINPUT__;
using HTOUCHINPUT = HTOUCHINPUT__*;
using HGLOBAL = HANDLE;
using ATOM = WORD;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using COLORREF = DWORD;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, struct RECT* rect, LPARAM data);

struct POINT {
    LONG x;
    LONG y;
};
// One contact of a WM_TOUCH message; the position is in hundredths of a screen pixel.
struct TOUCHINPUT {
    LONG x;
    LONG y;
    HANDLE hSource;
    // Identifies a contact from touch-down to lift. Track fingers by this id rather than by array
    // position, and forget it when dwFlags has TOUCHEVENTF_UP, as the number may be used again.
    DWORD dwID;
    DWORD dwFlags;
    DWORD dwMask;
    DWORD dwTime;
    ULONG_PTR dwExtraInfo;
    DWORD cxContact;
    DWORD cyContact;
};
inline constexpr DWORD TOUCHEVENTF_UP = 0x0004;
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A millisecond count that wraps after about 49.7 days. Measure intervals by unsigned
    // subtraction, so that 0x00000010 - 0xFFFFFFF0 gives 32 ms; comparing two times with < fails
    // across the wrap.
    DWORD time;
    POINT pt;
};
struct WNDCLASSEXW {
    UINT cbSize;  // 80 bytes with the 64-bit layout
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
// Also 80 bytes with the 64-bit layout, because only the pointed-to character type differs. cbSize
// therefore cannot reveal the wrong variant; the choice of registration function decides how the
// names are read.
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct CREATESTRUCTW {
    // Carries the last argument of the window creation call into WM_NCCREATE and WM_CREATE through
    // their lParam. This is the usual way to get an object pointer into the window procedure
    // before storing it under GWLP_USERDATA.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height precedes width and y precedes x, the reverse of the creation call's arguments, so
    // read these by name and not by position.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    // Only this part needs redrawing, in client coordinates. The whole record has to reach the
    // matching end-of-paint call, which is what finishes the update.
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
struct MONITORINFO {
    DWORD cbSize;  // 40
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
// Begins with the fields of MONITORINFO, so its address can be passed where that record is
// expected. cbSize then tells the callee whether szDevice exists: with 40 it is left alone, with
// 104 it is filled.
struct MONITORINFOEXW {
    DWORD cbSize;  // 104
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    WCHAR szDevice[32];
};
struct MONITORINFOEXA {
    DWORD cbSize;  // 72
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    CHAR szDevice[32];
};
// DEVMODE with the display fields in the place of the printer union (220 bytes wide, 156 narrow).
struct DEVMODEW {
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    // Set to the record's size by the caller. The wide and narrow sizes differ by 64 bytes, 32
    // extra for each of the two 32-character names, so fields after dmDeviceName have different
    // offsets in the two variants.
    WORD dmSize;
    WORD dmDriverExtra;
    // A mask of DM_ bits naming the fields that count. A new width without DM_PELSWIDTH here is
    // ignored when settings are applied.
    DWORD dmFields;
    POINT dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    WCHAR dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
struct DEVMODEA {
    CHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    POINT dmPosition;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayFixedOutput;
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    CHAR dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
struct DISPLAY_DEVICEW {
    // Must be set again if the record is cleared between steps of an enumeration, because the
    // callee judges the record by it.
    DWORD cb;  // 840
    WCHAR DeviceName[32];
    WCHAR DeviceString[128];
    DWORD StateFlags;
    WCHAR DeviceID[128];
    WCHAR DeviceKey[128];
};
struct DISPLAY_DEVICEA {
    DWORD cb;  // 424
    CHAR DeviceName[32];
    CHAR DeviceString[128];
    DWORD StateFlags;
    CHAR DeviceID[128];
    CHAR DeviceKey[128];
};
// Six bytes: the alignment of key leaves one unused byte after fVirt. An array of these cannot be
// read from a packed five-byte format by a plain copy.
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// Ends the message loop instead of reaching a window procedure: retrieving it makes GetMessage
// return 0. A nested loop that takes it has to post it again, or the outer loop keeps running.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
// Arrives before WM_CREATE, and WM_NCDESTROY after WM_DESTROY. State attached to a window can thus
// be set up here and released in WM_NCDESTROY, so messages in between still find it.
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT EM_LINESCROLL = 0x00B6;
inline constexpr int SB_HORZ = 0;
inline constexpr UINT WM_COMMAND = 0x0111;

// The input method editor (Imm32): its messages, composition-string parts, notifications and the
// input-context handle.
using HIMC = void*;
inline constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
inline constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
inline constexpr UINT WM_IME_COMPOSITION = 0x010F;
inline constexpr UINT WM_IME_SETCONTEXT = 0x0281;
inline constexpr UINT WM_IME_NOTIFY = 0x0282;
inline constexpr UINT WM_IME_CHAR = 0x0286;
inline constexpr UINT WM_IME_REQUEST = 0x0288;
// Tests bits in the lParam of WM_IME_COMPOSITION and also selects what to fetch. Win32 reports
// string lengths in bytes even for wide text, so three UTF-16 units give 6. GCS_CURSORPOS differs:
// the result is the position itself.
inline constexpr DWORD GCS_COMPSTR = 0x0008;
inline constexpr DWORD GCS_COMPATTR = 0x0010;
inline constexpr DWORD GCS_COMPCLAUSE = 0x0020;
inline constexpr DWORD GCS_CURSORPOS = 0x0080;
inline constexpr DWORD GCS_RESULTSTR = 0x0800;
inline constexpr WPARAM IMN_CHANGECANDIDATE = 0x0003;
inline constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
inline constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;
inline constexpr WPARAM IMN_SETOPENSTATUS = 0x0008;
inline constexpr WPARAM IMN_SETCANDIDATEPOS = 0x0009;
inline constexpr WPARAM IMR_RECONVERTSTRING = 0x0004;
inline constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
inline constexpr DWORD NI_SETCANDIDATE_PAGESTART = 0x0016;
inline constexpr DWORD NI_SETCANDIDATE_PAGESIZE = 0x0017;
inline constexpr DWORD CPS_CANCEL = 0x0004;
inline constexpr DWORD SCS_SETSTR = 0x0009;
inline constexpr DWORD SCS_SETRECONVERTSTRING = 0x00010000;
inline constexpr DWORD SCS_QUERYRECONVERTSTRING = 0x00020000;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
// The high word of wParam is the signed rotation. The position in lParam is in screen coordinates,
// unlike that of the button and move messages, and needs converting before a hit test in the
// client area.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
// Between this and WM_EXITSIZEMOVE the system runs its own message loop, so work done in the
// application's main loop stalls while the user drags. A timer set here can keep it going.
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_TOUCH = 0x0240;
// Messages from here to 0x7FFF belong to the window class that defines them; WM_APP to 0xBFFF is
// for the application. Using the lower range for application-wide messages can collide with a
// control's own.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE states and WM_SIZE kinds.
inline constexpr WORD WA_INACTIVE = 0;
inline constexpr WORD WA_ACTIVE = 1;
inline constexpr WORD WA_CLICKACTIVE = 2;
inline constexpr WPARAM SIZE_RESTORED = 0;
// Comes with a client size of 0 by 0, which must not reach code that divides by the height or
// allocates surfaces of that size.
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;
// WM_SYSCOMMAND commands.
inline constexpr WPARAM SC_MOVE = 0xF010;
// The system uses the low four bits of wParam for itself, so mask with 0xFFF0 before comparing.
// Dragging by the title bar can send 0xF012, which becomes 0xF010, SC_MOVE.
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_SCREENSAVE = 0xF140;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr WPARAM SC_MONITORPOWER = 0xF170;
// Mouse key state bits in wParam.
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
// One notch of an ordinary wheel. Finer wheels send smaller amounts, so add them up and act per
// full 120: four messages of 30 make one step, whereas dividing each by 120 gives zero four times.
inline constexpr int WHEEL_DELTA = 120;

// PeekMessage removal.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, so a non-zero test also matches a window with only WS_BORDER. Compare (style &
// WS_CAPTION) == WS_CAPTION.
inline constexpr DWORD WS_CAPTION = 0x00C00000;  // WS_BORDER | WS_DLGFRAME
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
// Extended styles live in a separate word from the WS_ ones and reuse their bits: this equals
// WS_SYSMENU. Keep the two apart when calling with GWL_STYLE and GWL_EXSTYLE.
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

// GetWindowLong / SetWindowLong / SetClassLong indexes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
// A pointer-sized slot for the application. Use the Ptr form of the accessors, since a 32-bit
// value would cut a 64-bit pointer in half.
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GCL_HICON = -14;
// The same number as GWLP_ID. Window and class indexes are told apart by the function called, not
// by their value.
inline constexpr int GCL_HCURSOR = -12;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline const HWND HWND_TOP = nullptr;
// Small made-up handles that name places in the stacking order, not windows. HWND_TOP is null, so
// passing no window also means "to the top" unless SWP_NOZORDER is given.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// Several flags switch things off, so 0 moves, resizes, restacks and activates. To apply a changed
// frame style alone, use SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED, 0x27.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// GetSystemMetrics.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXFIXEDFRAME = 7;
inline constexpr int SM_CYFIXEDFRAME = 8;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXFULLSCREEN = 16;
inline constexpr int SM_CYFULLSCREEN = 17;
inline constexpr int SM_CXSIZEFRAME = 32;
inline constexpr int SM_CYSIZEFRAME = 33;
inline constexpr int SM_CYSMCAPTION = 51;
// The origin of the desktop across monitors, which can be negative. With a 1920-wide monitor to
// the left of an equally wide primary, this is -1920 and SM_CXVIRTUALSCREEN 3840, putting the
// right edge at 1920.
inline constexpr int SM_XVIRTUALSCREEN = 76;
inline constexpr int SM_YVIRTUALSCREEN = 77;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_CMONITORS = 80;
// Added to SM_CXSIZEFRAME for the real thickness of a resizable border; with 4 for each, the
// border is 8 pixels. Leaving it out misplaces the client area.
inline constexpr int SM_CXPADDEDBORDER = 92;

// SystemParametersInfo.
inline constexpr UINT SPI_GETSCREENSAVEACTIVE = 16;
inline constexpr UINT SPI_SETSCREENSAVEACTIVE = 17;
inline constexpr UINT SPI_GETWORKAREA = 48;
inline constexpr UINT SPI_GETFOREGROUNDLOCKTIMEOUT = 0x2000;
inline constexpr UINT SPI_SETFOREGROUNDLOCKTIMEOUT = 0x2001;
inline constexpr UINT SPIF_UPDATEINIFILE = 0x01;
inline constexpr UINT SPIF_SENDCHANGE = 0x02;

// Monitors and display settings.
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;
// Special mode numbers at the top of the range. Ordinary enumeration counts 0, 1, 2 and so on
// until the call fails, so it does not run into them.
inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr DWORD ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;
inline constexpr DWORD DM_BITSPERPEL = 0x00040000;
inline constexpr DWORD DM_PELSWIDTH = 0x00080000;
inline constexpr DWORD DM_PELSHEIGHT = 0x00100000;
inline constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;
inline constexpr DWORD DM_POSITION = 0x00000020;
inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
// Only this value means the change took effect. Compare for equality instead of testing for
// negative codes.
inline constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr LONG DISP_CHANGE_FAILED = -1;
inline constexpr LONG DISP_CHANGE_BADMODE = -2;
inline constexpr DWORD CDS_FULLSCREEN = 0x00000004;
inline constexpr DWORD CDS_TEST = 0x00000002;

// Message boxes.
inline constexpr UINT MB_OK = 0x00000000;
// The button sets are numbers in the low four bits, not flags: MB_OKCANCEL | MB_YESNO would be
// MB_RETRYCANCEL. Icons use the next four bits and the default button the four above, so MB_YESNO
// | MB_ICONWARNING | MB_DEFBUTTON2 is 0x134.
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
// Equals MB_ICONERROR | MB_ICONQUESTION, so extract the icon with 0xF0 and compare; testing single
// bits mistakes a warning for an error.
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// Cursors and icons (resource ids).
inline constexpr WORD IDC_ARROW_ID = 32512;
// The same number as IDC_ARROW_ID; cursors and icons are separate resource kinds, so the loading
// function decides which is meant.
inline constexpr WORD IDI_APPLICATION_ID = 32512;

// Virtual keys.
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
// Shift, Ctrl and Alt arrive in key messages under these side-neutral codes. The VK_LSHIFT to
// VK_RMENU codes serve key state queries, so a handler matching only those misses the messages.
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
inline constexpr UINT VK_MENU = 0x12;
inline constexpr UINT VK_PAUSE = 0x13;
inline constexpr UINT VK_CAPITAL = 0x14;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_SNAPSHOT = 0x2C;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;
inline constexpr UINT VK_LWIN = 0x5B;
inline constexpr UINT VK_RWIN = 0x5C;
inline constexpr UINT VK_APPS = 0x5D;
// The keypad digits are consecutive: digit n is VK_NUMPAD0 + n, so 5 is 0x65. They apply while Num
// Lock is on; otherwise the keys send navigation codes such as VK_HOME.
inline constexpr UINT VK_NUMPAD0 = 0x60;
inline constexpr UINT VK_MULTIPLY = 0x6A;
inline constexpr UINT VK_ADD = 0x6B;
inline constexpr UINT VK_SUBTRACT = 0x6D;
inline constexpr UINT VK_DECIMAL = 0x6E;
inline constexpr UINT VK_DIVIDE = 0x6F;
// Function keys are consecutive as well, so F5 is VK_F1 + 4, 0x74.
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_NUMLOCK = 0x90;
inline constexpr UINT VK_SCROLL = 0x91;
inline constexpr UINT VK_LSHIFT = 0xA0;
inline constexpr UINT VK_RSHIFT = 0xA1;
inline constexpr UINT VK_LCONTROL = 0xA2;
inline constexpr UINT VK_RCONTROL = 0xA3;
inline constexpr UINT VK_LMENU = 0xA4;
inline constexpr UINT VK_RMENU = 0xA5;
// The numbered OEM keys produce different characters in different keyboard layouts. Use them for
// key positions and take typed text from WM_CHAR.
inline constexpr UINT VK_OEM_1 = 0xBA;
inline constexpr UINT VK_OEM_PLUS = 0xBB;
inline constexpr UINT VK_OEM_COMMA = 0xBC;
inline constexpr UINT VK_OEM_MINUS = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2 = 0xBF;
inline constexpr UINT VK_OEM_3 = 0xC0;
inline constexpr UINT VK_OEM_4 = 0xDB;
inline constexpr UINT VK_OEM_5 = 0xDC;
inline constexpr UINT VK_OEM_6 = 0xDD;
inline constexpr UINT VK_OEM_7 = 0xDE;
inline constexpr UINT VK_OEM_102 = 0xE2;

// Clipboard formats and global memory.
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT GMEM_FIXED = 0x0000;
// Clipboard data must be allocated this way and locked to obtain a pointer. Once the clipboard has
// accepted the block, the system owns it and the caller must not free it.
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

// GDI: device caps, stock objects.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
// Pixels per logical inch, where 96 stands for 100% scaling: 144 / 96 gives a factor of 1.5.
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int VREFRESH = 116;
// The physical height, whereas VERTRES can be a scaled one for a process that is not DPI aware.
// 1440 against 960 reveals a scale of 1.5. Note that the vertical index precedes the horizontal
// one here.
inline constexpr int DESKTOPVERTRES = 117;
inline constexpr int DESKTOPHORZRES = 118;
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
// COM identifiers and the results the library tests for.
struct GUID {
    // Data1 to Data3 are integers in native byte order, so on a little-endian machine a GUID whose
    // text starts with 00112233 has the bytes 33 22 11 00 in memory. Raw bytes in text order need
    // swapping before a copy into this record.
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
// HRESULT failures have the top bit set and are negative, which is why E_FAIL goes through an
// unsigned literal and a cast: 0x80004005 becomes -2147467259. Positive values are successes too,
// so test for >= 0 unless S_OK itself is required.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The class is not registered on this system. Checking it separately lets a caller treat an absent
// component differently from one that was found but failed.
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
