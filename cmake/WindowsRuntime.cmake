# The runtime built for Windows from its own sources (included at the end
# of cmake/Windows.cmake). The runtime's few calls of the operating system go through
# runtime/base/HostSystem.h, whose Windows side is HostSystemWindows.cpp; the platform:: entry
# points it calls by name are the system's own (platform/windows/).
# The platform layer's text helpers (UTF-8 names, case-blind comparison) are the same on both.
if(NOT TARGET velk_platform_windows)
    message(FATAL_ERROR "The runtime's Windows build needs platform/windows/")
endif()
velk_glob(_platform_common ${CMAKE_SOURCE_DIR}/platform/common/*.cpp)
target_sources(velk_platform_windows PRIVATE ${_platform_common})
# CharUpperW (the system's case folding of file names).
target_link_libraries(velk_platform_windows PUBLIC user32)

velk_glob(_runtime_sources ${CMAKE_SOURCE_DIR}/runtime/*.cpp)
list(FILTER _runtime_sources EXCLUDE REGEX ".*/shell/GameMain\\.cpp$")
add_library(velk_runtime STATIC ${_runtime_sources})
target_include_directories(velk_runtime PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velk_runtime PUBLIC velk_library)
pkg_check_modules(WIN_MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(velk_runtime PUBLIC PkgConfig::WIN_MINIZIP)
# NtCreateFile (the game folder's walk below a folder handle), the screen's colour depth, the
# restart's CreateProcessW.
target_link_libraries(velk_runtime PUBLIC ntdll user32 gdi32)
