# The runtime and Game.exe built for Windows from the runtime's own sources (included at the end
# of cmake/Windows.cmake). The runtime's few calls of the operating system go through
# runtime/base/HostSystem.h, whose Windows side is HostSystemWindows.cpp; the platform:: entry
# points it calls by name are the system's own (platform/windows/).
enable_language(RC)

# The platform layer's text helpers (UTF-8 names, case-blind comparison) are the same on both.
if(NOT TARGET velk_platform_windows)
    message(FATAL_ERROR "The runtime's Windows build needs platform/windows/")
endif()
velk_glob(_platform_common ${CMAKE_SOURCE_DIR}/platform/common/*.cpp)
target_sources(velk_platform_windows PRIVATE ${_platform_common})
# CharUpperW (the system's case folding of file names).
target_link_libraries(velk_platform_windows PUBLIC user32)

# The libraries are static: what each needs in turn (pkg-config's private libraries) follows the
# library on the link line of every program.
find_program(VELK_PKG_CONFIG NAMES pkg-config REQUIRED)
execute_process(
    COMMAND ${VELK_PKG_CONFIG} --static --libs vorbisfile opusfile theora ogg zlib libpng libjpeg
            libtiff-4 minizip
    OUTPUT_VARIABLE _static_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(_static_libs UNIX_COMMAND "${_static_libs}")
# Opus is built with fortified string functions, whose checks live in libssp.
list(APPEND _static_libs ssp)
target_link_libraries(velk_library INTERFACE ${_static_libs})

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

# Game.exe: a windows-subsystem program with its icon, version record and debug-window dialog.
find_program(VELK_PYTHON python3 REQUIRED)
set(_resources ${CMAKE_SOURCE_DIR}/runtime/shell/resources)
set(_icon ${CMAKE_BINARY_DIR}/resources/Game.ico)
add_custom_command(OUTPUT ${_icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${VELK_PYTHON} ${CMAKE_SOURCE_DIR}/tools/icon/make-game-icon.py ${_icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/icon/make-game-icon.py
    COMMENT "Game.exe's icon" VERBATIM)
add_custom_target(velk_game_icon DEPENDS ${_icon})
# The compiled resources of Game.exe.
add_library(velk_game_resources OBJECT ${_resources}/Game.rc)
target_include_directories(velk_game_resources PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/resources)
set_source_files_properties(${_resources}/Game.rc PROPERTIES OBJECT_DEPENDS ${_icon})
add_dependencies(velk_game_resources velk_game_icon)

add_executable(Game WIN32 ${CMAKE_SOURCE_DIR}/runtime/shell/GameMain.cpp
                          $<TARGET_OBJECTS:velk_game_resources>)
target_link_libraries(Game PRIVATE velk_runtime)
velk_link_platform(Game)

# The heavy frame of bench_frame on the software renderer and on both devices, with the devices'
# draw calls and states per frame (bench/frame_devices.cpp). A benchmark: make.sh bench runs it,
# the tests never do.
add_executable(frame_devices ${CMAKE_SOURCE_DIR}/bench/frame_devices.cpp
                             ${CMAKE_SOURCE_DIR}/bench/FrameDevicesHost.cpp)
target_link_libraries(frame_devices PRIVATE velk_runtime)
target_include_directories(frame_devices PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/bench)
set_target_properties(frame_devices PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
velk_link_platform(frame_devices)

# The frames while music starts (bench/bgm_start.cpp, bench_bgm_start's measure on this build).
add_executable(bgm_start ${CMAKE_SOURCE_DIR}/bench/bgm_start.cpp)
target_link_libraries(bgm_start PRIVATE velk_runtime)
target_include_directories(bgm_start PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/bench)
set_target_properties(bgm_start PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
velk_link_platform(bgm_start)

if(NOT VELK_WINDOWS_TESTS)
    return()
endif()

# Game.exe as built: its resources read back from the program (GameResourcesTest), and, end to
# end, the demo's bundled replay played by Game.exe in software mode as on Linux, its frames
# compared with the reviewed ones of the Linux run, and its screen-effects tour on every back end
# (DemoReplayTest); the GDI font entries that text goes through, answered by Wine as by the Linux
# platform layer (GdiFontsTest); and a movie picture that only DirectShow plays, shown by Game.exe
# as the Linux player shows its Theora twin (MovieSceneTest). The demo game, the replay files, the
# Linux side's font dump, the movie scene's game and its Linux frames come from the Linux build's
# tools.
set(_demo_replay ${CMAKE_BINARY_DIR}/demo.replay)
add_test(NAME windows/demo-replay-file
         COMMAND ${VELK_HOST_BUILD_DIR}/tools/gamedata/velk-gamedata replay
                 ${CMAKE_SOURCE_DIR}/demo/Replay.json ${_demo_replay})
set_tests_properties(windows/demo-replay-file PROPERTIES FIXTURES_SETUP demo_replay)
set(_tour_replay ${CMAKE_BINARY_DIR}/tour.replay)
add_test(NAME windows/tour-replay-file
         COMMAND ${VELK_HOST_BUILD_DIR}/tools/gamedata/velk-gamedata replay
                 ${CMAKE_SOURCE_DIR}/demo/TourReplay.json ${_tour_replay})
set_tests_properties(windows/tour-replay-file PROPERTIES FIXTURES_SETUP demo_replay)
# The demo in the older forms the player reads, made by the Linux build's tools
# (tests/tools/make-demo-forms.sh), for DemoReplayTest's runs of them.
set(_demo_forms ${CMAKE_BINARY_DIR}/demo-forms)
add_test(NAME windows/demo-forms
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/make-demo-forms.sh
                 ${VELK_HOST_BUILD_DIR}/tools/gamedata/velk-gamedata
                 ${VELK_HOST_BUILD_DIR}/tools/archive/velk-archive
                 ${CMAKE_SOURCE_DIR}/demo/Demo.json ${VELK_HOST_BUILD_DIR}/runtime/Demo
                 ${_demo_forms})
set_tests_properties(windows/demo-forms PROPERTIES FIXTURES_SETUP demo_replay)
# The demo as a Japanese game with its own save turned into code-page saves, and the Linux runs
# that continue them (for WindowsSaveForms in DemoReplayTest).
set(_saveform_game ${CMAKE_BINARY_DIR}/saveform-game)
add_test(NAME windows/saveform-game
         COMMAND ${VELK_PYTHON} ${CMAKE_SOURCE_DIR}/tests/windows/make-saveform-game.py
                 ${CMAKE_SOURCE_DIR} ${VELK_HOST_BUILD_DIR} ${_saveform_game})
set_tests_properties(windows/saveform-game PROPERTIES FIXTURES_SETUP demo_replay)
velk_windows_test_program(game_exe_tests 4 SECONDS 600
    SOURCES ${CMAKE_SOURCE_DIR}/tests/windows/DemoReplayTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/GameResourcesTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/GdiFontsTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/MovieSceneTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/LinuxFaces.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/HostPrograms.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/Wine.cpp
            ${CMAKE_SOURCE_DIR}/tests/GdiFontDump.cpp
            ${CMAKE_SOURCE_DIR}/tests/tools/FrameCompare.cpp
    LIBRARIES velk_library version)
add_dependencies(game_exe_tests Game)
target_compile_definitions(game_exe_tests PRIVATE
    VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELK_DEMO_DIR="${VELK_HOST_BUILD_DIR}/runtime/Demo"
    VELK_GAME_EXE="$<TARGET_FILE:Game>" VELK_DEMO_REPLAY="${_demo_replay}"
    VELK_TOUR_REPLAY="${_tour_replay}" VELK_DEMO_FORMS="${_demo_forms}"
    VELK_SAVEFORM_GAME="${_saveform_game}"
    VELK_FRAME_REVIEW_DIR="${CMAKE_BINARY_DIR}/frame-review"
    VELK_GDI_FONT_DUMP="${VELK_HOST_BUILD_DIR}/tests/gdi_font_dump"
    VELK_HOST_BUILD_DIR="${VELK_HOST_BUILD_DIR}")
# Each shard plays the demo and the tour once or more per back end (about a minute and a half a
# run under Wine on a quiet machine; at a load average of 40 two shards took 1,160 s and more than
# 1,200, so there are four).
foreach(_shard 0 1 2 3)
    set_tests_properties(windows/game_exe_tests/${_shard} PROPERTIES
                         FIXTURES_REQUIRED "wine;demo_replay" TIMEOUT 1200)
    set_property(TEST windows/game_exe_tests/${_shard} APPEND PROPERTY ENVIRONMENT
                 "GTEST_FILTER=-WindowsDemoEnds.*:WindowsDemoInOlderForms*")
endforeach()
# Game.exe on the demo in its older forms, four runs (DemoReplayTest.cpp): in a place of their own
# beside the shards (28 s on a quiet machine).
add_test(NAME windows/game_exe_forms
         COMMAND bash ${VELK_WINE_RUN} ${CMAKE_BINARY_DIR} windows/game_exe_forms
                 $<TARGET_FILE:game_exe_tests>
                 --gtest_filter=WindowsDemoInOlderForms*
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows/game_exe_forms PROPERTIES FIXTURES_REQUIRED "wine;demo_replay"
                     TIMEOUT 1200 COST 170)
velk_count_wine_entry()
# Game.exe's end run after run (DemoReplayTest.cpp): a long one, in a place of its own
# beside the shards.
add_test(NAME windows/game_exe_ends
         COMMAND bash ${VELK_WINE_RUN} ${CMAKE_BINARY_DIR} windows/game_exe_ends
                 $<TARGET_FILE:game_exe_tests>
                 --gtest_filter=WindowsDemoEnds.*
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows/game_exe_ends PROPERTIES FIXTURES_REQUIRED "wine;demo_replay"
                     TIMEOUT 1800 COST 540)
velk_count_wine_entry()
# The README's block that plays Game.exe through Wine, pasted as a player would, in a place of the
# build's Wine (the Linux test, tools/readme-commands, runs the README's other blocks).
add_test(NAME windows/readme-wine
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/readme-commands.sh windows ${CMAKE_SOURCE_DIR}
                 ${VELK_HOST_BUILD_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(windows/readme-wine PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 900 COST 60)
velk_count_wine_entry()

# The runtime's tests (the Linux build's runtime_tests), less the files below, each for its reason.
option(VELK_WINDOWS_RUNTIME_TESTS "Build and run runtime_tests.exe under Wine" ON)
if(NOT VELK_WINDOWS_RUNTIME_TESTS)
    return()
endif()
set(_runtime_test_exclusions
    # They drive the Linux platform layer's own hooks (SDL events injected into the window and
    # the keyboard, the stand-in MIDI player, modules made to look absent), which have no
    # counterpart over the real system DLLs.
    input/GameInputDeviceTest.cpp shell/CloseRequestTest.cpp shell/WindowMaximizeTest.cpp
    sound/MidiPlayerTest.cpp
    download/DownloadWorkerTest.cpp
    # Its downloads come from a local server over POSIX sockets, as the download worker's tests'.
    script/WrittenFilesRenewPicturesTest.cpp
    # It reads the dialog back through the Linux platform layer's own dialog and capture hooks.
    shell/DebugWindowDialogTest.cpp
    # They run the Linux Game program or the Linux replay runner in child processes through the
    # shell (Game.exe is checked by game_exe_tests); the hostile folders are GNU tar's.
    shell/GameRunTest.cpp shell/StartUpImagesTest.cpp shell/HostileFolderRunTest.cpp
    shell/ScriptGameRunTest.cpp
    # The replays of the live-game fuzz inputs (a script run over frames, a save loaded into the
    # running game) run on the Linux build, whose fuzz build produces them; their game and entry
    # points are not built here yet.
    script/ScriptFuzzReplayTest.cpp save/LoadSaveFuzzReplayTest.cpp)
velk_glob(_runtime_tests ${CMAKE_SOURCE_DIR}/tests/runtime/*.cpp)
foreach(_excluded ${_runtime_test_exclusions})
    list(REMOVE_ITEM _runtime_tests ${CMAKE_SOURCE_DIR}/tests/runtime/${_excluded})
endforeach()
# The fuzz entry points the tests replay, each with its corpus folder.
set(_runtime_fuzz_entries
    DataFileFuzzEntry:VELK_FUZZ_CORPUS_DIR:datafiles LoopTagFuzzEntry:VELK_LOOPTAG_FUZZ_DIR:looptags
    TextCodesFuzzEntry:VELK_TEXTCODES_FUZZ_DIR:textcodes
    TileImageListFuzzEntry:VELK_TILEIMAGELIST_FUZZ_DIR:tileimagelist
    ScreenCommandsFuzzEntry:VELK_SCREENCOMMANDS_FUZZ_DIR:screencommands
    TextDrawFuzzEntry:VELK_TEXTDRAW_FUZZ_DIR:textdraw
    TextWindowsFuzzEntry:VELK_TEXTWINDOWS_FUZZ_DIR:textwindows
    DatabaseCsvFuzzEntry:VELK_DBCSV_FUZZ_DIR:dbcsv
    QueryCommandFuzzEntry:VELK_QUERYCOMMAND_FUZZ_DIR:querycommand
    ArchiveProbeFuzzEntry:VELK_ARCHIVEPROBE_FUZZ_DIR:archiveprobe
    WorldSaveFuzzEntry:VELK_WORLDSAVE_FUZZ_DIR:worldsave
    PictureListSaveFuzzEntry:VELK_PICTURELIST_FUZZ_DIR:picturelist
    PictureSaveFuzzEntry:VELK_PICTURESAVE_FUZZ_DIR:picturesave
    PictureMotionFuzzEntry:VELK_PICTUREMOTION_FUZZ_DIR:picturemotion
    SaveFileFuzzEntry:VELK_SAVEFILE_FUZZ_DIR:savefile MapDrawFuzzEntry:VELK_MAPDRAW_FUZZ_DIR:mapdraw
    SystemVariablesFuzzEntry:VELK_SYSTEMVARIABLES_FUZZ_DIR:systemvariables
    ZipFuzzEntry:VELK_ZIP_FUZZ_DIR:zip)
set(_runtime_fuzz_sources)
set(_runtime_test_definitions
    VELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELK_TEXT_FRAMES_DIR="${CMAKE_SOURCE_DIR}/tests/runtime/presentation/frames"
    VELK_SHELL_FRAMES_DIR="${CMAKE_SOURCE_DIR}/tests/runtime/testplay/frames"
    VELK_MAP_FRAMES_DIR="${CMAKE_SOURCE_DIR}/tests/runtime/world/frames"
    VELK_GAME_EXECUTABLE="$<TARGET_FILE:Game>")
foreach(_entry ${_runtime_fuzz_entries})
    string(REPLACE ":" ";" _parts ${_entry})
    list(GET _parts 0 _source)
    list(GET _parts 1 _define)
    list(GET _parts 2 _corpus)
    list(APPEND _runtime_fuzz_sources ${CMAKE_SOURCE_DIR}/tests/fuzz/${_source}.cpp)
    list(APPEND _runtime_test_definitions ${_define}="${CMAKE_SOURCE_DIR}/tests/fuzz/${_corpus}")
endforeach()

# The game-data writer the tests make their games with (its JSON tool is the Linux build's).
if(NOT TARGET velk_tool_common)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tools/common ${CMAKE_BINARY_DIR}/tools/common
                     EXCLUDE_FROM_ALL)
endif()
add_library(velk_gamedata_writer STATIC ${CMAKE_SOURCE_DIR}/tools/gamedata/GameDataWriter.cpp
                                        ${CMAKE_SOURCE_DIR}/tools/gamedata/GameDataSamples.cpp)
target_include_directories(velk_gamedata_writer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velk_gamedata_writer PUBLIC velk_runtime velk_tool_common)

pkg_check_modules(WIN_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
# In shards side by side, each in a place of its own (the library refuses to start while a window of
# its class is on the desktop, and a place's desktop is its own). The program carries Game.exe's
# resources, from which the debug window is made as in Game.exe. Whole, it took over 900 s at a
# load average of 30: two shards.
velk_windows_test_program(runtime_tests 2 SECONDS 500
    SOURCES ${_runtime_tests} ${_runtime_fuzz_sources}
            ${CMAKE_SOURCE_DIR}/tests/windows/UnattendedEnvironment.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/Wine.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/DebugWindowTest.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/LinuxFaces.cpp
            ${CMAKE_SOURCE_DIR}/tests/windows/HostPrograms.cpp
            $<TARGET_OBJECTS:velk_game_resources>
    LIBRARIES velk_runtime velk_gamedata_writer velk_archive_writer velk_movie_writer
              PkgConfig::WIN_TEST_PNG)
target_compile_definitions(runtime_tests PRIVATE ${_runtime_test_definitions})
add_dependencies(runtime_tests Game)
# A whole run takes minutes under Wine; a test that hangs ends the program after 300 s
# (UnattendedEnvironment.cpp).
set_tests_properties(windows/runtime_tests/0 windows/runtime_tests/1 PROPERTIES TIMEOUT 3600)
