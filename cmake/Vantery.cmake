# Shared build settings and helpers for every library, test and benchmark.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_AUTOMOC ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
# Small debug info keeps links and the ccache fast. Line tables carry no variable locations,
# so tracking them is work thrown away (about 8% of a library compile, same object files).
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -fno-var-tracking -DNDEBUG")

# g++ collects its own garbage each time its heap has doubled, about a tenth of a compile's
# processor time; collecting only once it has grown tenfold makes the same code with about a
# quarter more memory (2.2 GB at the largest). Measured: the largest library unit 52.9 to 49.2 s
# and a test unit 19.7 to 17.8 s alone, the whole build on two cores 32.3 to 31.3 minutes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=1000 --param=ggc-min-heapsize=1048576)
endif()

# Each function in its own section, so the App's link can put those a start runs together
# (see the ordering of the App library).
add_compile_options(-ffunction-sections)

# Paths under the source root are hashed relative to it, and the build folder is not
# hashed, so a fresh clone elsewhere (CI) reuses the cache of earlier builds. Three options name
# the clone's folder and are left out of the hash: the map of the source root for file names
# (test code), whose output is the same from every folder, and the test library's two folder
# macros, read only by its data finder, which no test uses.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_vantery_ccache ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      # Every compile names a precompiled header of about 190 MB, which a hit otherwise reads
      # and hashes again: two thirds of a cached build's processor time, mostly in the kernel.
      CCACHE_INODECACHE=true
      "CCACHE_IGNOREOPTIONS=-fmacro-prefix-map=* -DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"
      ${CMAKE_CURRENT_LIST_DIR}/compile-cached.sh ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_vantery_ccache})
  set(CMAKE_C_COMPILER_LAUNCHER ${_vantery_ccache})
endif()

# A build for the sanitizers, e.g. -DVANTERY_SANITIZE=address,undefined: use-after-free and
# friends end the test that hits them with a report instead of passing by luck.
set(VANTERY_SANITIZE "" CACHE STRING "Sanitizers to build with (comma separated), empty for none")
if(VANTERY_SANITIZE)
  # The instrumented code makes g++ guess "may be used uninitialised" about Qt's own containers.
  add_compile_options(-fsanitize=${VANTERY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=${VANTERY_SANITIZE})
endif()

# lld links in a third of the CPU time of the default linker, and links run one after
# another at the end of a clean build.
find_program(VANTERY_LLD ld.lld)
if(VANTERY_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent WebSockets Svg Test)

# moc runs through a cache of its outputs wherever compiles run through the compiler cache (see
# moc-cached.py): a fresh clone otherwise spends more processor time in moc than in its cached
# compiles. The targets take it in _vantery_common. The system's Python first: it starts in a
# tenth of the time of a version manager's shim, and moc runs hundreds of times.
find_program(VANTERY_MOC_PYTHON NAMES python3 PATHS /usr/bin /bin NO_DEFAULT_PATH)
find_program(VANTERY_MOC_PYTHON NAMES python3)
if(CCACHE_PROGRAM AND VANTERY_MOC_PYTHON AND TARGET Qt6::moc)
  get_target_property(_vantery_moc Qt6::moc IMPORTED_LOCATION)
  if(_vantery_moc)
    set(VANTERY_MOC_CACHED ${PROJECT_BINARY_DIR}/moc-cached)
    file(CONFIGURE OUTPUT ${VANTERY_MOC_CACHED} CONTENT
         "#!/bin/sh\ncase \"$CCACHE_DISABLE\" in \"\"|0|false|no) ;; *) exec \"${_vantery_moc}\" \"$@\" ;; esac\nexec \"${VANTERY_MOC_PYTHON}\" \"${CMAKE_CURRENT_LIST_DIR}/moc-cached.py\" \"${_vantery_moc}\" \"${PROJECT_SOURCE_DIR}\" \"${PROJECT_BINARY_DIR}\" \"$@\"\n")
    file(CHMOD ${VANTERY_MOC_CACHED} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endif()
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)
include(JsonHeader)
find_package(Threads REQUIRED)
if(VANTERY_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()
if(VANTERY_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Every target of ours links the same Qt set, so one precompiled header serves all.
add_library(vantery_qt INTERFACE)
target_link_libraries(vantery_qt INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Concurrent Qt6::WebSockets
  QCoro6::Core QCoro6::Network QCoro6::WebSockets Threads::Threads)
target_compile_definitions(vantery_qt INTERFACE QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
qcoro_enable_coroutines()

add_library(vantery_warnings INTERFACE)
target_compile_options(vantery_warnings INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)

add_library(vantery_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
set_target_properties(vantery_pch PROPERTIES AUTOMOC OFF)
target_link_libraries(vantery_pch PUBLIC vantery_qt vantery_warnings)
# The JSON header is in it too: two files in five include it through our headers, and parsing it
# cost each of them about 0.9 s of CPU, where the precompiled copy costs every compile under 0.1 s.
# It is the copy made in the generated folder (cmake/JsonHeader.cmake), as every target sees.
set(_vantery_pch_headers
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant> <QtCore/QHash>
  <QtCore/QDateTime> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonDocument>
  <QtCore/QTimer> <QtCore/QUuid> <QtWidgets/QWidget> <QCoroTask>
  <functional> <memory> <optional> <string> <vector> <map> <unordered_map>
  <nlohmann/json.hpp>)
target_include_directories(vantery_pch PRIVATE ${PROJECT_BINARY_DIR}/generated)
target_precompile_headers(vantery_pch PRIVATE ${_vantery_pch_headers})

# A target needs moc only when one of its files declares meta-objects. Without any, AUTOMOC
# still adds an empty moc file to compile, and every compile pays for loading the precompiled
# header (seconds of CPU each, for a quarter of all compiles).
function(_vantery_moc_if_needed target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  foreach(_src IN LISTS _sources)
    if(IS_ABSOLUTE "${_src}")
      set(_path "${_src}")
    else()
      set(_path "${_dir}/${_src}")
    endif()
    if(NOT EXISTS "${_path}")
      return()  # made at build time: moc decides then
    endif()
    get_filename_component(_folder "${_path}" DIRECTORY)
    get_filename_component(_base "${_path}" NAME_WLE)
    # AUTOMOC also scans the header beside each source.
    foreach(_file "${_path}" "${_folder}/${_base}.h" "${_folder}/${_base}.hpp" "${_folder}/${_base}_p.h")
      if(EXISTS "${_file}")
        file(STRINGS "${_file}" _meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA" LIMIT_COUNT 1)
        if(_meta)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# The moc output of a target batched into its translation unit, not compiled on its own: a
# separate moc file pays again for the precompiled header and for every header of the target's
# classes (1.9 s of CPU each, 4.9 CPU-minutes of a clean build over 154 targets; batched, the
# same code costs well under half of that). Decided at the end of the folder, once the target's
# AUTOMOC and UNITY_BUILD settings are final.
function(_vantery_moc_into_unity target)
  get_target_property(_automoc ${target} AUTOMOC)
  get_target_property(_unity ${target} UNITY_BUILD)
  if(NOT _automoc OR NOT _unity)
    return()
  endif()
  get_target_property(_autogen_dir ${target} AUTOGEN_BUILD_DIR)
  if(NOT _autogen_dir)
    set(_autogen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen)
  endif()
  set(_mocs ${_autogen_dir}/mocs_compilation.cpp)
  set(_batched ${CMAKE_CURRENT_BINARY_DIR}/${target}_mocs.cpp)
  # Named from beside it: the same text from a clone in any folder, as the compiler cache wants.
  file(RELATIVE_PATH _mocs_from_here ${CMAKE_CURRENT_BINARY_DIR} ${_mocs})
  file(CONFIGURE OUTPUT ${_batched} CONTENT "#include \"${_mocs_from_here}\"\n")
  set_source_files_properties(${_mocs} PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties(${_batched} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${_batched})
endfunction()

# _vantery_common(<target> [<pch target>]): the shared settings, with the precompiled header of
# vantery_pch or the one given.
function(_vantery_common target)
  set(_pch vantery_pch)
  if(ARGC GREATER 1)
    set(_pch ${ARGV1})
  endif()
  _vantery_moc_if_needed(${target})
  if(VANTERY_MOC_CACHED)
    set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${VANTERY_MOC_CACHED})
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _vantery_moc_into_unity [[${target}]])")
  target_link_libraries(${target} PRIVATE vantery_warnings)
  target_link_libraries(${target} PUBLIC vantery_qt)
  target_precompile_headers(${target} REUSE_FROM ${_pch})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# Library files are compiled in batches of several files per translation unit: each compile
# pays a fixed cost for the precompiled header and the template instantiation it asks for,
# and the files of one library include mostly the same headers. A file whose file-local names
# clash with another's in the same library is left out with SKIP_UNITY_BUILD_INCLUSION.
option(VANTERY_UNITY_LIBRARIES "Compile library files in batches of one translation unit each" ON)
set(VANTERY_UNITY_BATCH_SIZE 0 CACHE STRING "Files per translation unit in libraries (0: the whole library)")
function(_vantery_library_code target)
  if(VANTERY_UNITY_LIBRARIES)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${VANTERY_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# vantery_add_library(<name> SOURCES ... [DEPS ...])
# A static library that becomes part of the App shared library.
function(vantery_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _vantery_common(${name})
  _vantery_library_code(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTERY_APP_LIBRARIES ${name})
endfunction()

# Test code is compiled as one translation unit per target: a test file's own code is small
# beside the headers it includes (gtest, fixtures, the stand-in backend, the database), and each
# compile also pays for loading the precompiled header. A test file whose file-local names clash
# with another's in the same target is left out with SKIP_UNITY_BUILD_INCLUSION.
option(VANTERY_UNITY_TESTS "Compile each test target as one translation unit" ON)
function(_vantery_test_code target)
  if(VANTERY_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
    # g++ takes the included files for headers and then warns about test fixtures and lambdas
    # of file-local types as it would in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  _vantery_test_flags(${target})
  # The libraries' debug information is most of a test executable (140 of 178 MB): written
  # anew by every one of about 120 test links, it made them slow and the build folder large
  # (4.5 GB of tests). A failing test names its file and line itself, and a crash's stack keeps
  # its function names (the symbol table stays).
  target_link_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Wl,--strip-debug>)
endfunction()

# Test code runs briefly and calls into the optimised libraries; optimising it and writing its
# debug information cost about a third of its compile time, and -Og compiles another sixth
# faster than -O1. -Og still defines __OPTIMIZE__, as the precompiled headers need. At -Og g++
# 12 reports std::optional members as maybe uninitialised where they are not; the libraries,
# at -O2, keep that warning.
#
# GoogleTest's messages carry __FILE__, which would hold the clone's own path: written relative to
# the source root, a clone in another folder finds the same preprocessed text in the cache.
function(_vantery_test_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og> $<$<CONFIG:RelWithDebInfo,Release>:-g0>
    $<$<CONFIG:RelWithDebInfo,Release>:-Wno-maybe-uninitialized> -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()

# Test code has its own header: the same, compiled with the test flags, plus GoogleTest, which
# every test file includes (about half a second of each test compile). GoogleMock is not in it: no
# test uses it, and every test compile paid for its templates.
if(VANTERY_BUILD_TESTS)
  add_library(vantery_test_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  set_target_properties(vantery_test_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(vantery_test_pch PUBLIC vantery_qt vantery_warnings GTest::gmock GTest::gtest)
  target_include_directories(vantery_test_pch PRIVATE ${PROJECT_BINARY_DIR}/generated)
  target_precompile_headers(vantery_test_pch PRIVATE ${_vantery_pch_headers} <gtest/gtest.h>)
  _vantery_test_flags(vantery_test_pch)
endif()

# vantery_add_test(<name> SOURCES ... [DEPS ...]): one GoogleTest executable, run by CTest
# with the offscreen platform so widget tests need no display.
function(vantery_add_test name)
  if(NOT VANTERY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;ARGS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vantery_common(${name} vantery_test_pch)
  _vantery_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantery_test_support GTest::gmock GTest::gtest)
  vantery_add_test_run(${name} ${name} TIMEOUT "${ARG_TIMEOUT}" ARGS ${ARG_ARGS} LABELS ${ARG_LABELS})
endfunction()

# vantery_test_paths(<target> NAME path [NAME path ...]): each NAME a define naming a file or folder a
# test reaches at run time, written relative to the test's own executable and read through
# vantery::test::besideTest() (tests/support/test_paths.h). An absolute path would make the compile
# of the whole target differ from one clone to the next, and a compiler cache would miss it.
function(vantery_test_paths target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    target_compile_definitions(${target} PRIVATE
      ${name}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
  endwhile()
endfunction()

# A unit test's share of the test run: a whole processor, four slots of `cpus`, where a journey,
# mostly waiting, takes one (see scripts/run-tests.sh).
set(VANTERY_UNIT_TEST_SHARE "cpus:4")
# A journey's: one slot of `cpus`, one of the `journeys` and a gibibyte of `memory`.
set(VANTERY_JOURNEY_SHARE "cpus:1,journeys:1,memory:1")
# Every test takes a share, wherever it is added: one left without ran beside everything the
# slots already held, and the tests that failed a loaded run were those (a screen-cast probe, the
# raw-request test, the display-lost journey). At the end of the folder that adds it, a test that
# set no share of its own gets a journey's (label e2e) or a unit test's.
function(add_test)
  # Each argument handed on as it came: ${ARGV} would split a command's own semicolons.
  set(_args "")
  math(EXPR _last "${ARGC} - 1")
  foreach(_i RANGE 0 ${_last})
    string(APPEND _args " [==[${ARGV${_i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "_add_test(${_args})")
  if(ARGV0 STREQUAL "NAME")
    set(_name "${ARGV1}")
  else()
    set(_name "${ARGV0}")
  endif()
  # A deferred call reads its arguments when it runs: the name goes in as written now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _vantery_default_share [==[${_name}]==])")
endfunction()

function(_vantery_default_share name)
  get_test_property(${name} RESOURCE_GROUPS _groups)
  get_test_property(${name} DISABLED _disabled)
  if(_groups OR _disabled)
    return()
  endif()
  get_test_property(${name} LABELS _labels)
  if(_labels AND "e2e" IN_LIST _labels)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "${VANTERY_JOURNEY_SHARE}")
    get_test_property(${name} COST _cost)
    if(NOT _cost)
      set_tests_properties(${name} PROPERTIES COST 30)
    endif()
  else()
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "${VANTERY_UNIT_TEST_SHARE}")
  endif()
endfunction()

# Unit tests that mostly wait (real-time sound and media, a peer's or a server's answer, timers
# the test does not drive) take the share of what they use: with a whole processor each, the one
# unit test a two-core machine runs beside the journeys waited with them. Their processor time
# against their run (user + system, measured): a quarter or less takes one slot, up to a half two.
set(VANTERY_QUARTER_UNIT_TESTS calls_sound_tests calls_session_tests cipher_vfs_tests outbox_tests
  pages_screens_tests profiles_tests rtc_engine_tests settings_routes_gallery_tests)
set(VANTERY_HALF_UNIT_TESTS calls_room_loopback_tests files_views_tests settings_routes_tests stand_in_sfu_tests)
# Each test's run in seconds on two cores busy with the whole suite (measured on a clean clone), for
# every test of 10 s or more and every test in the journeys' folder. Where CTest has no timings of an earlier run (a
# fresh clone, CI) it starts tests in descending COST: the longest first, so that none of them is
# the last to run while the processors idle (a 6-minute journey declared late once ran alone for
# the run's last minutes), and the short ones fill in around them. A run with timings of its own
# uses those instead.
set(VANTERY_TEST_SECONDS
  memory_e2e=762 calls_in_a_row_video_e2e=352 looks_e2e=207 desktop_privacy_e2e=189
  calls_in_a_row_e2e=170 reader_e2e=159 desktop_e2e=151 calls_e2e=150 agent_access_e2e=141
  remote_control_e2e=130 holds_up_e2e=120 data_safety_e2e=114 calls_media_e2e=105
  settings_routes_languages_tests=97 remote_control_desktop_e2e=89 remote_control_x11_keymap_tests=85
  calls_room_soak=84 stand_in_raw_requests=80 desktop_return_e2e=79 remote_control_bystander_e2e=79 composer_e2e=75
  rtc_engine_native_tests=73 hostile_content_e2e=69 pages_editor_web_tests=64 chat_complete_e2e=63
  remote_control_edges_e2e=63 attachment_e2e=61 meetings_media_e2e=61 media_e2e=59 attachments_e2e=55 conversation_e2e=52
  cards_e2e=52 disk_full_accounts_e2e=49 session_refused_e2e=49 stand_in_backend_tests=48
  planning_e2e=47 agents_e2e=43 settings_e2e=43 call_notes_e2e=42 settings_routes_tests=42
  apps_e2e=40 agent_cards_e2e=40 avatar_e2e=39 spine_e2e=37 unsent_kept_e2e=37 disk_full_e2e=36
  storage_choice_e2e=34 projects_e2e=33 work_hub_e2e=32
  desktop_names_e2e=32 reader_front_e2e=31 settings_routes_gallery_tests=30 remote_control_x11_tests=30
  calls_rings_e2e=30 work_item_e2e=29 work_item_detail_e2e=29 git_e2e=29 calls_sound_tests=28 schedule_e2e=28
  project_settings_e2e=27 pages_e2e=27 rtc_engine_tests=27 calls_room_loopback_tests=26
  calls_rejoin_e2e=24 files_views_tests=22 meetings_e2e=21 board_e2e=21 any_width_e2e=21
  work_thread_e2e=21 files_images_tests=21 work_disk_full_e2e=20 work_actions_e2e=19
  page_edits_kept_e2e=18 work_list_refused_e2e=17 feedback_e2e=17 hostile_rows_e2e=17
  stand_in_sfu_tests=17 description_type_ahead_e2e=16 pages_screens_tests=16 table_e2e=15
  poll_e2e=15 search_e2e=15 wayland_screencast_probe_tests=15 cipher_vfs_tests=15 work_area_e2e=14
  hostile_card_e2e=14 local_db_migration_crash_tests=14 local_db_access_tests=13
  calls_wayland_e2e=13 pages_speed_e2e=13 threads_inline_e2e=12
  work_required_e2e=12 projects_ui_tests=12 schedule_zones_e2e=12 test_folders_tests=12
  messages_attachment_tests=11 demo_keeps_e2e=11 page_disk_full_e2e=11 work_list_e2e=11
  work_create_e2e=11 video_tools_ffmpeg_tests=11 local_db_writes_tests=11 calls_session_tests=10
  file_intake_e2e=10 supabase_tests=10 reader_pressable=10 work_transfer_e2e=10
  first_sync_full_e2e=9 work_item_sections_e2e=9 sign_in_e2e=7 stand_in_bounds_e2e=5
  page_links_e2e=5 big_org_e2e=4 harness_screen_tests=2 harness_window_manager_tests=2)
# vantery_test_cost(<test> [<seconds>]): the test's COST from the table, or the seconds given
# (a journey not measured yet), or none (a short unit test).
function(vantery_test_cost name)
  foreach(_entry IN LISTS VANTERY_TEST_SECONDS)
    if(_entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
      return()
    endif()
  endforeach()
  if(ARGC GREATER 1)
    set_tests_properties(${name} PROPERTIES COST ${ARGV1})
  endif()
endfunction()

# vantery_add_test_run(<test name> <test executable> [TIMEOUT s] [ARGS ...] [LABELS ...]): one
# CTest run of a test executable (a part of it, with --gtest_filter in ARGS).
function(vantery_add_test_run name target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ARGS;LABELS" ${ARGN})
  # A hang guard, not a budget: the longest programs (the composed app's, the work data's) took
  # 4 to 5 minutes on a machine loaded to three times its processors, under half a minute unloaded.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${target} ${ARG_ARGS})
  set(_share "${VANTERY_UNIT_TEST_SHARE}")
  if(name IN_LIST VANTERY_QUARTER_UNIT_TESTS)
    set(_share "cpus:1")
  elseif(name IN_LIST VANTERY_HALF_UNIT_TESTS)
    set(_share "cpus:2")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_GROUPS "${_share}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTERY_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
  vantery_test_cost(${name})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vantery_add_reader_bus_test(<test name> <test executable> <gtest filter>): a part of a test
# executable run as a screen reader's user runs the app (tests/support/with_reader_bus.sh): on a
# virtual X display with the accessibility bus on, the only way the toolkit's own bridge runs.
function(vantery_add_reader_bus_test name target filter)
  if(NOT VANTERY_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with_reader_bus.sh $<TARGET_FILE:${target}> --gtest_filter=${filter})
  # One at a time: the accessibility bus names itself on the X display's root window, and two
  # such runs that share a display find each other's bus. A hang guard: a run of two minutes
  # unloaded took over five with the whole suite beside it.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 RESOURCE_GROUPS "${VANTERY_UNIT_TEST_SHARE}"
    RESOURCE_LOCK reader_bus ENVIRONMENT "QT_QPA_PLATFORM=xcb;VANTERY_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# vantery_add_fuzz_target(<name> BINARY <file> SOURCES ... [DEPENDS ...] [INCLUDES dir ...] [COMMENT text] [ARGS ...]
#                         [SEEDS dir ...]):
# a libFuzzer target built with clang, ASan and UBSan beside (not inside) the g++ build, only when
# clang is installed, against Qt Core alone; and the ctest run <name>_short, 5 s over a corpus of its
# own and the seed folders.
function(vantery_add_fuzz_target name)
  find_program(VANTERY_FUZZ_CLANGXX NAMES clang++ clang++-14)
  if(NOT VANTERY_FUZZ_CLANGXX OR NOT VANTERY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "BINARY;COMMENT" "SOURCES;DEPENDS;INCLUDES;ARGS;SEEDS" ${ARGN})
  set(_binary ${CMAKE_CURRENT_BINARY_DIR}/${ARG_BINARY})
  set(_qt_includes "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>")
  set(_flags -std=c++20 -O1 -g -fPIC -fno-omit-frame-pointer
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  # Each file compiled on its own, through the compiler cache like the rest of the build (a
  # compile-and-link in one command is never cached: about two CPU-minutes in every build).
  set(_objects "")
  set(_index 0)
  foreach(_source IN LISTS ARG_SOURCES)
    get_filename_component(_stem "${_source}" NAME_WE)
    set(_object ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects/${_index}_${_stem}.o)
    math(EXPR _index "${_index} + 1")
    add_custom_command(OUTPUT ${_object}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${VANTERY_FUZZ_CLANGXX} ${_flags}
        -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_BYTEARRAY
        -I${PROJECT_SOURCE_DIR} "-I$<JOIN:${_qt_includes},;-I>" "$<$<BOOL:${ARG_INCLUDES}>:-I$<JOIN:${ARG_INCLUDES},;-I>>"
        -MD -MF ${_object}.d -c ${_source} -o ${_object}
      DEPENDS ${_source} ${ARG_DEPENDS}
      DEPFILE ${_object}.d
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND _objects ${_object})
  endforeach()
  add_custom_command(OUTPUT ${_binary}
    COMMAND ${VANTERY_FUZZ_CLANGXX} ${_flags} ${_objects} $<TARGET_LINKER_FILE:Qt6::Core> -o ${_binary}
    DEPENDS ${_objects}
    COMMAND_EXPAND_LISTS
    COMMENT "${ARG_COMMENT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${_binary})
  set_property(GLOBAL APPEND PROPERTY VANTERY_FUZZ_BINARIES ${_binary})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects)
  add_test(NAME ${name}_short
    COMMAND ${_binary} -max_total_time=5 -timeout=10 ${ARG_ARGS} ${CMAKE_CURRENT_BINARY_DIR}/corpus ${ARG_SEEDS})
  set_tests_properties(${name}_short PROPERTIES TIMEOUT 120 RESOURCE_GROUPS "${VANTERY_UNIT_TEST_SHARE}")
endfunction()

# vantery_add_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark executable (not run by CTest).
function(vantery_add_benchmark name)
  if(NOT VANTERY_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _vantery_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  # As for tests: the libraries' debug information made each benchmark about 180 MB (4 GB in all).
  # Profiles still name functions from the symbol table.
  target_link_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Wl,--strip-debug>)
endfunction()

# vantery_link_rtc_engine(<executable>): links the call engine (packages/rtc_engine) into an
# executable and exports its entry, which the App library looks up at the first call.
function(vantery_link_rtc_engine target)
  target_link_libraries(${target} PRIVATE vantery_rtc_native)
  target_link_options(${target} PRIVATE -Wl,--undefined=vantery_rtc_create_engine
                      -Wl,--export-dynamic-symbol=vantery_rtc_create_engine)
endfunction()
