# Shared build functions of the project.

option(KT_BUILD_TESTS "build the test programs" ON)
# OFF: the test programs are left out of the default target, and built by name (the run script's
# test run on a machine of few cores builds the 32-bit tree's deliverables and a part of its tests).
option(KT_TEST_PROGRAMS_IN_ALL "the default target builds the test programs" ON)

set(KT_IS_X86 OFF)
if(KT_ARCH STREQUAL "x86")
  set(KT_IS_X86 ON)
endif()

# Warnings are errors in our own code; third-party code built here (GoogleTest) is exempt.
add_compile_options(-Wall -Wno-unknown-pragmas -Werror)
# Debugging information: line tables and function names (-g1), enough for a stack trace with
# files and lines. Full information (-g, types and variables) makes every object about four times
# larger and its compile an eighth slower, and every link and cache entry larger with it: a tree
# for a debugging session is configured with -DKT_DEBUG_INFO=-g.
set(KT_DEBUG_INFO -g1 CACHE STRING "debugging information of RelWithDebInfo builds (-g1, or -g for full)")
add_compile_options($<$<CONFIG:RelWithDebInfo>:${KT_DEBUG_INFO}>)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
# Every module links the shared compiler runtime (exceptions cross module boundaries).
# Sections start on page bounds in the file as in memory, so that the loader maps a module's
# sections from the file instead of reading them in: libraries loaded for each use (the JPEG codec,
# the engines) load in a fraction of the time.
set(KT_LINK_FLAGS -Wl,--enable-stdcall-fixup -Wl,--file-alignment,0x1000)

include(${CMAKE_CURRENT_LIST_DIR}/KtPrecompiled.cmake)

# kt_add_dll(NAME SOURCES ... [DEF file.def] [LIBS ...] [OUTPUT name])
# A DLL whose exports are given by its .def file; the import library is not used by anyone
# (every caller loads by name), but is produced for tests that link directly.
function(kt_add_dll name)
  cmake_parse_arguments(A "" "DEF;OUTPUT" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  if(A_DEF)
    target_sources(${name} PRIVATE ${A_DEF})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  target_link_options(${name} PRIVATE ${KT_LINK_FLAGS})
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# kt_add_exe(NAME SOURCES ... [LIBS ...] [GUI])
function(kt_add_exe name)
  cmake_parse_arguments(A "GUI" "OUTPUT" "SOURCES;LIBS" ${ARGN})
  if(A_GUI)
    add_executable(${name} WIN32 ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  else()
    add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  endif()
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
  endif()
  target_link_options(${name} PRIVATE ${KT_LINK_FLAGS})
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  # The benchmarks (NAME_bench) are built by the target kt_benches (the run script's bench
  # command), not by default: the tests do not run them.
  if(name MATCHES "_bench$")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT TARGET kt_benches)
      add_custom_target(kt_benches)
    endif()
    add_dependencies(kt_benches ${name})
  endif()
endfunction()

# kt_add_test(NAME LABEL label SOURCES ... [LIBS ...] [DEPENDS targets...] [GUI])
# A GoogleTest program run by CTest under Wine. GUI marks tests that need a display.
function(kt_add_test name)
  if(NOT KT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  # A test program's sources compile in batches of a few, each batch one translation unit: most of
  # a test source's compile time is its headers (GoogleTest, windows.h, the standard library), which
  # a batch reads once. A source that cannot share a unit says so with SKIP_UNITY_BUILD_INCLUSION.
  # The batches are made after every folder (kt_test_batches_setup).
  set_property(GLOBAL APPEND PROPERTY KT_TEST_BATCH_TARGETS ${name})
  # A fixture of a source's unnamed namespace is a base of its tests' classes; in a batch the source
  # is an included file, of which gcc would warn that those classes use a type of internal linkage.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  if(NOT KT_TEST_PROGRAMS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${name} PRIVATE kt_gtest_main ${A_LIBS})
  target_link_options(${name} PRIVATE ${KT_LINK_FLAGS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${A_LABEL} ${KT_ARCH})
  if(A_GUI)
    list(APPEND labels gui)
    kt_unmanaged_windows(${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kt_unmanaged_windows)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KT_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests;KT_X86_BIN=${KT_X86_BIN_DIR}")
  kt_scale_timeouts_at_end()
endfunction()

# kt_cxx_sources(TARGET OUT [WITH_C]): the absolute paths of the target's C++ sources (and C ones
# WITH_C); sources given by generator expressions are left out.
function(kt_cxx_sources t out)
  set(pattern "\\.(cpp|cc|cxx)$")
  if(ARGN STREQUAL "WITH_C")
    set(pattern "\\.(cpp|cc|c|cxx)$")
  endif()
  get_target_property(base ${t} SOURCE_DIR)
  get_target_property(sources ${t} SOURCES)
  set(paths "")
  foreach(s IN LISTS sources)
    if(s MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${base}")
    if(path MATCHES "${pattern}")
      list(APPEND paths "${path}")
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# kt_test_batches_setup(): the test programs' sources in batches of eight, in their order, each
# batch a source of the build folder that includes them by paths relative to it, so that the
# compiler cache finds a batch again from another clone of the tree (a batch naming its sources by
# absolute paths would differ in every clone). A source with compile options or definitions of its
# own, or SKIP_UNITY_BUILD_INCLUSION, compiles alone, as do C sources and generated ones.
function(kt_test_batches_setup)
  get_property(targets GLOBAL PROPERTY KT_TEST_BATCH_TARGETS)
  # A source's properties belong to its folder: one that another target of that folder compiles
  # as it is stays out of the batches.
  foreach(t IN LISTS targets)
    get_target_property(base ${t} SOURCE_DIR)
    get_property(others DIRECTORY ${base} PROPERTY BUILDSYSTEM_TARGETS)
    set(kept "")
    foreach(o IN LISTS others)
      if(o IN_LIST targets)
        continue()
      endif()
      get_target_property(type ${o} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(sources ${o} SOURCES)
      foreach(s IN LISTS sources)
        get_filename_component(path "${s}" ABSOLUTE BASE_DIR "${base}")
        list(APPEND kept "${path}")
      endforeach()
    endforeach()
    set(batched "")
    kt_cxx_sources(${t} sources)
    foreach(path IN LISTS sources)
      if(path IN_LIST kept)
        continue()
      endif()
      set(alone OFF)
      foreach(prop SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                   INCLUDE_DIRECTORIES)
        get_property(value SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY ${prop})
        if(value)
          set(alone ON)
        endif()
      endforeach()
      if(NOT alone)
        list(APPEND batched "${path}")
      endif()
    endforeach()
    set(KT_BATCHED_${t} "${batched}")
  endforeach()
  foreach(t IN LISTS targets)
    set(batched "${KT_BATCHED_${t}}")
    list(LENGTH batched count)
    if(count EQUAL 0)
      continue()
    endif()
    get_target_property(bin ${t} BINARY_DIR)
    set(dir ${bin}/CMakeFiles/${t}.dir/batches)
    set(n 0)
    set(text "")
    set(files "")
    foreach(path IN LISTS batched)
      file(RELATIVE_PATH rel "${dir}" "${path}")
      string(APPEND text "#include \"${rel}\"\n")
      math(EXPR n "${n} + 1")
      math(EXPR at "${n} % 8")
      if(at EQUAL 0 OR n EQUAL count)
        math(EXPR index "(${n} - 1) / 8")
        file(CONFIGURE OUTPUT "${dir}/batch_${index}.cpp" CONTENT "${text}" @ONLY)
        list(APPEND files "${dir}/batch_${index}.cpp")
        set(text "")
      endif()
    endforeach()
    set_property(SOURCE ${batched} TARGET_DIRECTORY ${t} PROPERTY HEADER_FILE_ONLY ON)
    target_sources(${t} PRIVATE ${files})
  endforeach()
endfunction()

# kt_loads_by_name(TARGET LIBRARY...): code of TARGET loads the LIBRARY targets (or starts the
# programs) by name at run time, where no import binds them; whatever builds TARGET builds them
# too, so that a test program linked with TARGET runs alone (tools/check_test_dependencies.py
# checks it). Applied after every folder (kt_loads_by_name_setup), for the targets this tree has.
function(kt_loads_by_name target)
  string(JOIN "|" entry ${target} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KT_LOADS_BY_NAME "${entry}")
endfunction()
function(kt_loads_by_name_setup)
  get_property(entries GLOBAL PROPERTY KT_LOADS_BY_NAME)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" words "${entry}")
    list(POP_FRONT words target)
    if(NOT TARGET ${target})
      continue()
    endif()
    foreach(library IN LISTS words)
      if(TARGET ${library})
        add_dependencies(${target} ${library})
      endif()
    endforeach()
  endforeach()
endfunction()

# The windows of the tests' programs are Wine's own, not "managed": the tests' displays have no
# window manager, and Wine would wait two seconds for its answer at every window hidden or closed.
# Each such program gets that setting (its application defaults) in every Wine prefix of the run
# (tools/wine-every-world.sh) by the set-up test kt_unmanaged_windows, before any of them starts.
# The GUI test programs are named by kt_add_test; kt_unmanaged_windows(TARGET...) names the other
# programs the tests start (test editions of the programs). The programs users run keep Wine's
# default.
function(kt_unmanaged_windows)
  set_property(GLOBAL APPEND PROPERTY KT_UNMANAGED_WINDOW_PROGRAMS ${ARGN})
endfunction()
# Called once, after every folder: the registry file and the set-up test.
function(kt_unmanaged_windows_setup)
  if(NOT KT_BUILD_TESTS OR NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY KT_UNMANAGED_WINDOW_PROGRAMS)
  set(reg "REGEDIT4\n")
  foreach(t IN LISTS programs)
    if(TARGET ${t})
      string(APPEND reg "\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\$<TARGET_FILE_NAME:${t}>\\X11 Driver]\n\"Managed\"=\"N\"\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unmanaged_windows.reg CONTENT "${reg}")
  add_test(NAME kt_unmanaged_windows COMMAND bash ${CMAKE_SOURCE_DIR}/tools/wine-every-world.sh
    ${CMAKE_CROSSCOMPILING_EMULATOR} reg import ${CMAKE_BINARY_DIR}/unmanaged_windows.reg)
  set_tests_properties(kt_unmanaged_windows PROPERTIES FIXTURES_SETUP kt_unmanaged_windows
    LABELS "${KT_ARCH};gui" TIMEOUT 600)
endfunction()

# The time limits of a tree's tests, like the tests' own hang guard, are multiplied by
# KT_TEST_TIME_SCALE (the run script gives 5 to a tree whose tests run in the emulated machine).
set(KT_TEST_TIME_SCALE 1 CACHE STRING "multiplies every test's time limit")

# The heavy test programs and what each takes, in seconds, in the emulated 32-bit machine on a quiet
# machine. CTest starts the costliest first when a build has no timings of its own yet (a fresh
# clone); without this the longest programs, started in the order they are listed, ran on alone
# at the end of a loaded run for a third of its time. A build's own timings, once there, hold.
set(KT_TEST_COSTS
  driver_dll_tests=300 driver_dll_tests_trace=350 driver_dll_tests_parameters=350 svc_engine_tests=250 svc_engine_tests_adjust=300 svc_engine_tests_firmware=300 plugin_tests=200 plugin_tests_options=150 plugin_tests_startup=160 filters_tests=507 svc_tool_tests=415 svc_tech_tests=300 svc_adjust_tests=260
  vscan_skerin_driver_tests=397 vscan_osprin_driver_tests=389 driver_dll_tests_scan=375
  hostcommon_tests=281 driver_ui_tests_templates=278 base_tests=266 driver_firmware_dll_tests=258
  pipeline_scan_tests=240 params_tests=221 vscan_osprin_layer_tests=219 driver_dll_tests_filters=205
  driver_dll_tests_faults=188 plugin_older_e2e_tests_kt40=165 plugin_e2e_tests_kts1_batches=164
  flex_tests=164 plugin_older_e2e_tests=163 plugin_e2e_tests_kt40_batches=158 RuntimeSetup_tests=156
  plugin_e2e_tests_kt70_batches=155 emulator_frontend_tests=153 standin_imaging_tests_deskew_grey=134
  standin_imaging_tests_deskew_other=111 logprefs_tests=108 appframe_tests_sheets=108
  driver_ui_emulator_tests=108)

# Once the current folder's CMakeLists.txt has been read: scales the limits of every test of the
# folder (so the limits set there by hand are scaled too) and gives each its cost.
function(kt_scale_timeouts_at_end)
  get_property(scheduled DIRECTORY PROPERTY KT_TESTS_FINISHED)
  if(NOT scheduled)
    set_property(DIRECTORY PROPERTY KT_TESTS_FINISHED ON)
    cmake_language(DEFER CALL kt_finish_tests)
  endif()
endfunction()

function(kt_finish_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    get_test_property(${t} TIMEOUT timeout)
    if(timeout AND KT_TEST_TIME_SCALE GREATER 1)
      math(EXPR timeout "${timeout} * ${KT_TEST_TIME_SCALE}")
      set_tests_properties(${t} PROPERTIES TIMEOUT ${timeout})
    endif()
    foreach(entry IN LISTS KT_TEST_COSTS)
      if(entry MATCHES "^([^=]+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL t)
        set_tests_properties(${t} PROPERTIES COST ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endforeach()
endfunction()

# Test programs whose windows must keep the activation (a window of another program takes it, and
# an edit box commits early). With KT_TEST_OWN_DESKTOPS (the run script's test runs, which give
# such programs a Wine prefix, server, desktop and X display of their own: tools/wine-run.sh) they
# run beside the others; otherwise alone.
option(KT_TEST_OWN_DESKTOPS "the test runs give programs that need the activation a desktop of their own" OFF)
function(kt_test_alone)
  foreach(t IN LISTS ARGN)
    if(NOT TEST ${t})
      continue()
    endif()
    if(KT_TEST_OWN_DESKTOPS)
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "KT_OWN_DESKTOP=1")
    else()
      set_tests_properties(${t} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# kt_test_part(PROGRAM PART FILTER)
# Runs the tests of PROGRAM that match the GoogleTest filter FILTER (e.g. "Scan.*:Unload.*") as a
# CTest entry of their own, PROGRAM_PART, beside the program's own entry, which leaves them out;
# with the program's labels, time limit and environment. Call it after the program's own
# properties are set. A program whose run comes near its time limit on the slowest machine is
# split this way, and its parts run side by side.
function(kt_test_part program part filter)
  if(NOT TEST ${program})
    return()
  endif()
  get_test_property(${program} LABELS labels)
  get_test_property(${program} TIMEOUT timeout)
  get_test_property(${program} ENVIRONMENT env)
  add_test(NAME ${program}_${part} COMMAND ${program} --gtest_filter=${filter})
  get_test_property(${program} FIXTURES_REQUIRED fixtures)
  set_tests_properties(${program}_${part} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${env}")
  if(fixtures)
    set_tests_properties(${program}_${part} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  get_property(left GLOBAL PROPERTY KT_TEST_PARTS_${program})
  if(left)
    set(left "${left}:${filter}")
  else()
    set(left "${filter}")
  endif()
  set_property(GLOBAL PROPERTY KT_TEST_PARTS_${program} "${left}")
  # The program's own entry: every test but the parts' (GoogleTest reads the filter from the
  # environment; the last setting holds).
  set_property(TEST ${program} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${left}")
endfunction()

macro(kt_setup_gtest)
  if(KT_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -Wno-error)
    endif()
  endforeach()
  add_library(kt_gtest_main STATIC ${CMAKE_SOURCE_DIR}/tools/testsupport/gtest_main.cpp)
  target_link_libraries(kt_gtest_main PUBLIC gtest gmock kt_testsupport)
  target_include_directories(kt_gtest_main PUBLIC ${CMAKE_SOURCE_DIR}/tools/testsupport)
  endif()
endmacro()

# libjpeg-turbo, cross-built static by tools/build-deps.sh.
if(KT_DEPS_DIR AND EXISTS ${KT_DEPS_DIR}/lib/libjpeg.a)
  add_library(kt_libjpeg STATIC IMPORTED GLOBAL)
  set_target_properties(kt_libjpeg PROPERTIES
    IMPORTED_LOCATION ${KT_DEPS_DIR}/lib/libjpeg.a
    INTERFACE_INCLUDE_DIRECTORIES ${KT_DEPS_DIR}/include)
endif()

# Folder of the 32-bit tree's binaries, for tests that read the deliverables' export tables.
get_filename_component(KT_X86_BIN_DIR ${CMAKE_BINARY_DIR}/../x86/bin ABSOLUTE)

# Copies the shared mingw runtime beside the binaries.
function(kt_copy_runtime)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(KT_IS_X86)
    set(gcc_s libgcc_s_dw2-1.dll)
  else()
    set(gcc_s libgcc_s_seh-1.dll)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${gcc_s}
    OUTPUT_VARIABLE gccdll OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE pthr OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(f ${stdcxx} ${gccdll} ${pthr})
    if(NOT IS_ABSOLUTE ${f} OR NOT EXISTS ${f})
      message(FATAL_ERROR "runtime DLL not found: ${f}")
    endif()
    file(COPY ${f} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endforeach()
endfunction()

# kt_run_folder_targets(COMMAND OUT): the targets that make what the run folder of a host command
# of tools/run.sh holds (tools/run_folders.txt), for tests that run the same road.
function(kt_run_folder_targets command out)
  set(list ${CMAKE_SOURCE_DIR}/tools/run_folders.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines REGEX "^[a-z,]+[ \t]")
  set(targets "")
  foreach(line ${lines})
    # (Each MATCHES sets the CMAKE_MATCH_ variables again: the fields are kept first.)
    if(NOT line MATCHES "^([a-z,]+)[ \t]+([^ \t]+)")
      continue()
    endif()
    set(commands ",${CMAKE_MATCH_1},")
    set(target "${CMAKE_MATCH_2}")
    string(FIND "${commands}" ",${command}," at)
    if(at GREATER -1 AND NOT target MATCHES "^[-!]$")
      list(APPEND targets ${target})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
