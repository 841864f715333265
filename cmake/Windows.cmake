# The Windows build: the library and the runtime built with MinGW-w64 over the system's own DLLs.
# The platform layer is not linked: the library's name lookups resolve against the real kernel32,
# and what the runtime takes directly from platform/ has its Windows side in platform/windows/.
# Tools that run at build time come from the Linux build (VELK_HOST_BUILD_DIR).
set(VELK_HOST_BUILD_DIR "" CACHE PATH "The Linux build folder, whose tools run at build time")
if(NOT VELK_HOST_BUILD_DIR)
    message(FATAL_ERROR "The Windows build needs VELK_HOST_BUILD_DIR (the Linux build folder)")
endif()
add_executable(velk-host-builtin-font IMPORTED)
set_target_properties(velk-host-builtin-font PROPERTIES
    IMPORTED_LOCATION ${VELK_HOST_BUILD_DIR}/tools/fntf/velk-builtin-font)
set(VELK_BUILTIN_FONT_TOOL velk-host-builtin-font)
add_executable(velk-host-d3d9-shaders IMPORTED)
set_target_properties(velk-host-d3d9-shaders PROPERTIES
    IMPORTED_LOCATION ${VELK_HOST_BUILD_DIR}/tools/d3d9shaders/velk-d3d9-shaders)
set(VELK_D3D9_SHADERS_TOOL velk-host-d3d9-shaders)
add_executable(velk-host-d3d11-shaders IMPORTED)
set_target_properties(velk-host-d3d11-shaders PROPERTIES
    IMPORTED_LOCATION ${VELK_HOST_BUILD_DIR}/tools/d3d11shaders/velk-d3d11-shaders)
set(VELK_D3D11_SHADERS_TOOL velk-host-d3d11-shaders)

# Static C and C++ runtimes, so that the programs run with the system's DLLs alone.
add_link_options(-static -static-libgcc -static-libstdc++)
# The cross-built libraries are static ones: pkg-config lists what each of them needs in turn
# (opusfile needs opus), and a library is found as its archive, never as a DLL's import library
# (zlib's MinGW package has both).
set(PKG_CONFIG_ARGN --static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
# Opus comes built with fortified copies (__memcpy_chk), whose checks are GCC's libssp; it goes
# last on every link line, after the libraries that need it.
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lssp")
string(APPEND CMAKE_C_STANDARD_LIBRARIES " -lssp")
# Windows headers are never included by shared code; 0x0601 is the oldest system served.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 _USE_MATH_DEFINES)

velk_glob(VELK_PLATFORM_WINDOWS_SOURCES ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
add_library(velk_platform_whole INTERFACE)
target_include_directories(velk_platform_whole INTERFACE ${CMAKE_SOURCE_DIR}/platform/include)
target_link_libraries(velk_platform_whole INTERFACE Threads::Threads)
if(VELK_PLATFORM_WINDOWS_SOURCES)
    add_library(velk_platform_windows STATIC ${VELK_PLATFORM_WINDOWS_SOURCES})
    target_include_directories(velk_platform_windows PUBLIC ${CMAKE_SOURCE_DIR}/platform/include)
    target_link_libraries(velk_platform_whole INTERFACE velk_platform_windows)
endif()
function(velk_link_platform target)
    target_link_libraries(${target} PRIVATE velk_platform_whole)
endfunction()

add_subdirectory(Source/Library)
option(VELK_WINDOWS_TESTS "Build the Windows test programs" ON)
if(VELK_WINDOWS_TESTS)
    include(cmake/WindowsTests.cmake)
endif()

# The runtime and Game.exe.
include(cmake/WindowsRuntime.cmake)

if(VELK_WINDOWS_TESTS)
    # The Wine the test programs run in: a place for each of their entries (WindowsTests.cmake).
    get_property(_wine_places GLOBAL PROPERTY VELK_WINE_ENTRIES)
    add_test(NAME windows/wine-start
             COMMAND bash ${VELK_WINE_ENV} start ${CMAKE_BINARY_DIR} ${_wine_places})
    add_test(NAME windows/wine-stop COMMAND bash ${VELK_WINE_ENV} stop ${CMAKE_BINARY_DIR})
    set_tests_properties(windows/wine-start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    set_tests_properties(windows/wine-stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
