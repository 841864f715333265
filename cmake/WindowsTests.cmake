# The Windows test programs, run by CTest under Wine (scripts/wine-env.sh): a fixture makes the
# build's Wine prefix and starts a place for every program entry (an Xvfb display, a copy of the
# prefix and a long-lived wineserver) before the first program and ends them after the last. A
# program has a place to itself, so the entries run side by side: the larger programs run in a few
# shards (GoogleTest's own sharding).
find_package(GTest REQUIRED)
enable_testing()
set(VELK_WINE_ENV ${CMAKE_SOURCE_DIR}/scripts/wine-env.sh)
# Each entry runs its program through run-program.sh, which keeps the program's line of counts for
# CI's log (tests/windows/RunSummary.cpp, linked into every test program, as is CrashTrace.cpp, which
# prints the stack of a fault).
set(VELK_WINE_RUN ${CMAKE_SOURCE_DIR}/tests/windows/run-program.sh)
# Every entry that runs a Windows program counts itself here; the fixture starts that many places
# (cmake/Windows.cmake), so that no entry waits for another.
set_property(GLOBAL PROPERTY VELK_WINE_ENTRIES 0)
function(velk_count_wine_entry)
    get_property(_n GLOBAL PROPERTY VELK_WINE_ENTRIES)
    math(EXPR _n "${_n} + 1")
    set_property(GLOBAL PROPERTY VELK_WINE_ENTRIES ${_n})
endfunction()

# velk_windows_test_program(NAME SHARDS [SECONDS S] SOURCES... LIBRARIES ...)
# S: a shard's measured time under Wine on a loaded machine (docs/development.md keeps the table),
# given to CTest as the entry's cost, so that a run starts the longest entries first and none of
# them is left to run alone at the end. A program's shard count is chosen so that its shards take
# about as long as the longest other entry.
function(velk_windows_test_program name shards)
    cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 60)
    endif()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/windows/RunSummary.cpp
                   ${CMAKE_SOURCE_DIR}/tests/windows/CrashTrace.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        VELK_EXPECTED_SKIPS="${CMAKE_SOURCE_DIR}/tests/windows/expected-skips.txt")
    velk_link_platform(${name})
    math(EXPR _last "${shards} - 1")
    foreach(_i RANGE ${_last})
        add_test(NAME windows/${name}/${_i}
                 COMMAND bash ${VELK_WINE_RUN} ${CMAKE_BINARY_DIR} windows/${name}/${_i}
                         $<TARGET_FILE:${name}>
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        # A start of the library takes seconds under Wine, so a whole program outlasts the
        # default limit; a hang still ends.
        set_tests_properties(windows/${name}/${_i} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 3600
            COST ${ARG_SECONDS} ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_i}")
        velk_count_wine_entry()
    endforeach()
endfunction()

# The writers the tests make their fixtures with.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/archive ${CMAKE_BINARY_DIR}/tools/archive EXCLUDE_FROM_ALL)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/sound ${CMAKE_BINARY_DIR}/tools/sound EXCLUDE_FROM_ALL)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/movie ${CMAKE_BINARY_DIR}/tools/movie EXCLUDE_FROM_ALL)
add_library(velk_fntf_writer STATIC ${CMAKE_SOURCE_DIR}/tools/fntf/FntfWriter.cpp)
target_include_directories(velk_fntf_writer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velk_fntf_writer PUBLIC velk_archive_coders)

# The library's tests. Left out on Windows, each for the reason given:
set(_library_test_exclusions
    # They drive the Linux platform layer's own test hooks (modules and entry points made to look
    # absent, recorded sound devices, failing font creation, open-handle counts, SDL events,
    # presented-frame captures), which have no counterpart over the real system DLLs.
    Main/DxSoundCaptureTest.cpp Main/DxSoundPlayTest.cpp Main/DxSoundStreamTest.cpp
    Main/DxFileHandleTest.cpp Main/DxLogModuleTest.cpp Main/FontCacheTest.cpp
    Main/FontDataTest.cpp Main/FontModuleTest.cpp Main/MovieSoundCaptureTest.cpp
    Main/DxInputTest.cpp Main/LineInputTest.cpp Main/Live2DTest.cpp
    Main/Windows/DxSoundWinTest.cpp Main/Windows/DxFontWinTest.cpp Main/Windows/DxWinAPITest.cpp
    Main/Windows/DxWindowSystemReportTest.cpp Main/Windows/RecordingSoundDevices.cpp
    Main/Windows/DxGraphicsWinTest.cpp Main/Windows/DxWindowTest.cpp
    # They drive the Linux stand-in of Media Foundation directly (its own entry points, modules made
    # to look absent).
    Main/MediaFoundationFuzzReplayTest.cpp Main/MediaFoundationMovieTest.cpp
    # Its oracles are glibc's iconv and the platform layer's code-page tables, and it hides
    # kernel32 entry points.
    Main/DxCharTest.cpp)
velk_glob(_library_tests ${CMAKE_SOURCE_DIR}/tests/Source/*.cpp)
foreach(_excluded ${_library_test_exclusions})
    list(REMOVE_ITEM _library_tests ${CMAKE_SOURCE_DIR}/tests/Source/Library/${_excluded})
endforeach()
set(_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz)
pkg_check_modules(WIN_TEST_LIBS REQUIRED IMPORTED_TARGET libmpg123 samplerate theoradec zlib)
# In shards side by side, each in a place of its own (the library refuses to start while a window of
# its class is on the desktop, and a place's desktop is its own). The program is the longest by far
# (four times the runtime's), so it has the most shards.
velk_windows_test_program(library_tests 8 SECONDS 1450
    SOURCES ${_library_tests} ${CMAKE_SOURCE_DIR}/tests/windows/SystemForwards.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/SoundOutputTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9DeviceTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11DeviceTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/HostPrograms.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9TextureTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/DeviceGraphDrawTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11TextureTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/DeviceBrightnessVolumeTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11ShapesTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9ShapesTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9MaskTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9TargetsTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D9ShaderTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11BlendTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/DeviceScreenBlendTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/DeviceSavedImagesTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11ShaderTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11MaskTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/MainWindowWineTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/UniscribeCacheTest.cpp
            ${_fuzz}/ArchiveFuzzEntry.cpp ${_fuzz}/ImageFuzzEntry.cpp ${_fuzz}/SoundFuzzEntry.cpp
            ${_fuzz}/LoopTextFuzzEntry.cpp ${_fuzz}/MovieFuzzEntry.cpp ${_fuzz}/FontDataFuzzEntry.cpp
            ${_fuzz}/MemSourceFuzzEntry.cpp ${_fuzz}/PathFuzzEntry.cpp
    LIBRARIES velk_library velk_archive_writer velk_fntf_writer velk_sound_writer velk_movie_writer
              PkgConfig::WIN_TEST_LIBS)
target_compile_definitions(library_tests PRIVATE
    VELK_ARCHIVE_FUZZ_DIR="${_fuzz}/archive" VELK_IMAGE_FUZZ_DIR="${_fuzz}/images"
    VELK_SOUND_FUZZ_DIR="${_fuzz}/sound" VELK_LOOPTEXT_FUZZ_DIR="${_fuzz}/looptext"
    VELK_MOVIE_FUZZ_DIR="${_fuzz}/movie" VELK_FONTDATA_FUZZ_DIR="${_fuzz}/fontdata"
    VELK_MEMSOURCE_FUZZ_DIR="${_fuzz}/memsource" VELK_PATH_FUZZ_DIR="${_fuzz}/paths")
# The formatting tests take glibc's printf and scanf as their oracle, and the C library here is
# another one: the Linux build's test program records glibc's answers over the same generated
# cases, and the Windows program reads them. A failing Linux run still records what it reached;
# that run's own failures are reported by the Linux tests.
set(_glibc_answers ${CMAKE_BINARY_DIR}/glibc-answers.txt)
set(_host_library_tests ${VELK_HOST_BUILD_DIR}/tests/library_tests)
add_custom_command(OUTPUT ${_glibc_answers}
    COMMAND sh -c "VELK_GLIBC_RECORD='${_glibc_answers}' '${_host_library_tests}' --gtest_filter='FormatAgainstGlibc.*:ScanAgainstGlibc.*' --gtest_brief=1 >'${_glibc_answers}.log' 2>&1 || true"
    DEPENDS ${_host_library_tests}
    COMMENT "Recording glibc's printf and scanf answers" VERBATIM)
add_custom_target(glibc_answers DEPENDS ${_glibc_answers})
add_dependencies(library_tests glibc_answers)
target_compile_definitions(library_tests PRIVATE VELK_GLIBC_ANSWERS="${_glibc_answers}")
# The model scenes run in a program of their own: run before other device tests in one process,
# they leave something behind that makes a later Direct3D 9 test crash under Wine (not yet found).
# Whole, they took 1,950 s at a load average of 30, the longest entry: three shards.
velk_windows_test_program(model_draw_tests 3 SECONDS 650
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/D3D9ModelDrawTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11ModelDrawTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11ModelShadowTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/D3D11Normal3DTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/SystemForwards.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/HostPrograms.cpp
            ${CMAKE_SOURCE_DIR}/tests/Source/Library/Main/RecordingGraphicsBackend.cpp
    LIBRARIES velk_library)
target_compile_definitions(model_draw_tests PRIVATE
    VELK_MODEL_FRAMES_DIR="${CMAKE_SOURCE_DIR}/tests/windows/model-frames")

# The mesh drawing's pack batches, pass switches and list index on both devices, and a mesh's
# material at the pixels (blending, opacity, colour offset, texture scale and transform, alpha test).
velk_windows_test_program(model_pass_tests 1 SECONDS 700
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/ModelPassTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/ModelMaterialTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/SystemForwards.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/HostPrograms.cpp
            ${CMAKE_SOURCE_DIR}/tests/Source/Library/Main/RecordingGraphicsBackend.cpp
    LIBRARIES velk_library)
target_compile_definitions(model_pass_tests PRIVATE
    VELK_MODEL_FRAMES_DIR="${CMAKE_SOURCE_DIR}/tests/windows/model-frames")

# Live2D on the devices: the library loads a stand-in core, a DLL of the test's own beside the
# program, and draws the drawables it hands over.
add_library(velk_test_live2d_core SHARED ${CMAKE_SOURCE_DIR}/tests/windows/Live2DStandInCore.cpp)
target_include_directories(velk_test_live2d_core PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(velk_test_live2d_core PROPERTIES PREFIX "" OUTPUT_NAME velk-test-live2d-core
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
velk_windows_test_program(live2d_draw_tests 1 SECONDS 140
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/Live2DDrawTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/SystemForwards.cpp
            ${CMAKE_SOURCE_DIR}/tests/Source/Library/Main/RecordingGraphicsBackend.cpp
    LIBRARIES velk_library)
set_target_properties(live2d_draw_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(live2d_draw_tests velk_test_live2d_core)

# The first library call of a process, each case in a fresh process (a death test's child): the
# DPI awareness it leaves is the system's own. The program also tries the hang watch all the test
# programs carry on a test of its own that never ends.
velk_windows_test_program(first_call_tests 1
    SOURCES ${CMAKE_SOURCE_DIR}/tests/firstcall/FirstLibraryCallTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/RunSummaryTest.cpp
    LIBRARIES velk_library)

# The take-down of a model's physics world over the cross-built Bullet.
pkg_check_modules(WIN_TEST_BULLET REQUIRED IMPORTED_TARGET bullet)
velk_windows_test_program(physics_tests 1
    SOURCES ${CMAKE_SOURCE_DIR}/tests/physics/PhysicsTeardownTest.cpp
            ${CMAKE_SOURCE_DIR}/Source/Library/Main/DxPhysics.cpp
    LIBRARIES PkgConfig::WIN_TEST_BULLET)
target_include_directories(physics_tests PRIVATE ${CMAKE_SOURCE_DIR}/Source/Library)

# The probe of what Wine makes real (fonts, sound output, Direct3D 9 and 11, the imaging component
# through the library's reader, DirectShow and Media Foundation per format, the multimedia timer,
# input): it prints its table, fails when a component Wine provides for real answers wrongly, and
# checks the table of docs/development.md ("The Windows build") against its own (tests/windows/probe.sh).
add_executable(wine_probe ${CMAKE_SOURCE_DIR}/tests/windows/WineProbe.cpp
                          ${CMAKE_SOURCE_DIR}/tests/windows/WineProbeImages.cpp
                          ${CMAKE_SOURCE_DIR}/tests/windows/WineProbeSounds.cpp)
target_link_libraries(wine_probe PRIVATE velk_library ole32 oleaut32 uuid strmiids mfplat
                      mfreadwrite mfuuid winmm dinput8 dxguid dsound)
velk_link_platform(wine_probe)
add_test(NAME windows/wine-probe
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/windows/probe.sh ${CMAKE_BINARY_DIR}
                 $<TARGET_FILE:wine_probe>)
set_tests_properties(windows/wine-probe PROPERTIES FIXTURES_REQUIRED wine COST 120 TIMEOUT 900)
velk_count_wine_entry()
