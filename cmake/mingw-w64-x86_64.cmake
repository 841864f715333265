# Cross-building the 64-bit Windows programs with Debian's MinGW-w64 (posix threads).
# VELK_MINGW_PREFIX names the folder of the cross-built libraries (scripts/mingw-libs.sh prints it);
# their pkg-config files are the only ones found, so no Linux library is ever picked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELK_MINGW_PREFIX AND DEFINED ENV{VELK_MINGW_PREFIX})
    set(VELK_MINGW_PREFIX $ENV{VELK_MINGW_PREFIX})
endif()
set(VELK_MINGW_PREFIX "${VELK_MINGW_PREFIX}" CACHE PATH "Folder of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELK_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${VELK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${VELK_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs run under Wine (try_run, test discovery).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
