# Precompiled headers. Most of a source's compile time is the system headers it includes
# (windows.h, the standard library; GoogleTest in the tests), the same for nearly every source:
# each tree reads them once, into precompiled headers (cmake/precompiled.h for the modules,
# cmake/precompiled_tests.h for the test programs), and every C++ source of the tree starts with
# one of them (-include). A source that must not see them (portable code whose names windows.h
# defines as macros) says so with SKIP_PRECOMPILE_HEADERS.
#
# The compiler uses a precompiled header only when the source's options allow it (the same
# debugging level, no macro defined differently that the headers read); otherwise it reads the
# header as text, so a source compiles the same either way.
#
# The precompiled headers are made in the build folder from copies of the headers, with paths
# relative to it, so that the compiler cache gives every clone of the tree the same bytes, and
# every source that uses them hits the cache again from another clone.
option(KT_PRECOMPILED_HEADERS "the tree's C++ sources start with a precompiled header" ON)

# kt_precompiled_setup(): called once, after every folder.
function(kt_precompiled_setup)
  if(NOT KT_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/pch)
  # The options every C++ source of the tree gets, as it gets them.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  get_directory_property(definitions DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_DEFINITIONS)
  foreach(d IN LISTS definitions)
    list(APPEND flags -D${d})
  endforeach()
  get_directory_property(options DIRECTORY ${CMAKE_SOURCE_DIR} COMPILE_OPTIONS)
  list(APPEND flags ${options} ${CMAKE_CXX${CMAKE_CXX_STANDARD}_EXTENSION_COMPILE_OPTION})

  # Three precompiled headers, one for each way the tree compiles a C++ source: the modules'
  # (cmake/precompiled.h) at the tree's optimisation and at the test sources' -Og, and the test
  # programs' (cmake/precompiled_tests.h, with GoogleTest as they see it: its include folders and
  # options) at -Og. The compiler does not check that a precompiled header was made at the
  # source's optimisation level, and fails on one made at another: each source gets the one made
  # as it is compiled, or none.
  foreach(variant modules_O2 modules_Og tests_Og)
    set(extra "")
    if(variant MATCHES "_Og$")
      set(extra -Og)
    endif()
    if(variant MATCHES "^tests")
      if(NOT TARGET gtest)
        continue()
      endif()
      set(header precompiled_tests.h)
      list(APPEND extra "-isystem$<JOIN:$<TARGET_PROPERTY:gtest,INTERFACE_INCLUDE_DIRECTORIES>,$<SEMICOLON>-isystem>"
                        "$<TARGET_PROPERTY:gtest,INTERFACE_COMPILE_OPTIONS>")
      configure_file(${CMAKE_SOURCE_DIR}/cmake/precompiled_tests.h ${dir}/${variant}/precompiled_tests.h COPYONLY)
    else()
      set(header precompiled.h)
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/cmake/precompiled.h ${dir}/${variant}/precompiled.h COPYONLY)
    add_custom_command(OUTPUT ${dir}/${variant}/${header}.gch
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${CMAKE_CXX_COMPILER} ${flags} ${extra} -x c++-header pch/${variant}/${header}
              -MD -MF pch/${variant}/${header}.d -MT pch/${variant}/${header}.gch -o pch/${variant}/${header}.gch
      DEPENDS ${dir}/${variant}/${header} ${dir}/${variant}/precompiled.h
      DEPFILE ${dir}/${variant}/${header}.d
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      COMMENT "Precompiling the system headers (${variant})"
      COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(kt_precompiled_${variant} DEPENDS ${dir}/${variant}/${header}.gch)
    set(KT_PCH_${variant} ${dir}/${variant}/${header})
  endforeach()

  get_property(tests GLOBAL PROPERTY KT_TEST_BATCH_TARGETS)
  set_property(GLOBAL PROPERTY KT_PCH_SOURCES "")
  kt_precompiled_choose(${CMAKE_SOURCE_DIR} "${tests}")
  # A source of a folder that two targets there compile in different ways gets none.
  get_property(entries GLOBAL PROPERTY KT_PCH_SOURCES)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" words "${entry}")
    list(GET words 0 t)
    list(GET words 1 path)
    list(GET words 2 variant)
    get_target_property(tdir ${t} SOURCE_DIR)
    string(SHA1 key "${tdir}|${path}")
    get_property(chosen GLOBAL PROPERTY KT_PCH_${key})
    if(chosen STREQUAL variant)
      set_property(SOURCE "${path}" TARGET_DIRECTORY ${t} APPEND PROPERTY COMPILE_OPTIONS
                   -include ${KT_PCH_${variant}})
      set_property(GLOBAL PROPERTY KT_PCH_${key} done)
    endif()
    if(chosen STREQUAL variant OR chosen STREQUAL "done")
      add_dependencies(${t} kt_precompiled_${variant})
    endif()
  endforeach()
endfunction()

# Chooses, for every C++ source of every target of the folder and the folders below, the
# precompiled header made as the source compiles: kept in KT_PCH_SOURCES ("TARGET|PATH|VARIANT")
# and, per folder and source, in KT_PCH_<key> (the variant, or "none" when two targets differ).
# A source with options or definitions of its own other than -Og, or SKIP_PRECOMPILE_HEADERS,
# gets none.
function(kt_precompiled_choose dir tests)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(options ${t} COMPILE_OPTIONS)
    set(level O2)
    if(options MATCHES "-Og")
      set(level Og)
    endif()
    set(kind modules)
    if(t IN_LIST tests AND TARGET kt_precompiled_tests_Og)
      set(kind tests)
    endif()
    get_target_property(base ${t} SOURCE_DIR)
    kt_cxx_sources(${t} sources)
    foreach(path IN LISTS sources)
      get_property(header_only SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY HEADER_FILE_ONLY)
      get_property(skip SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS)
      get_property(own SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY COMPILE_OPTIONS)
      get_property(defs SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY COMPILE_DEFINITIONS)
      get_property(flags SOURCE "${path}" TARGET_DIRECTORY ${t} PROPERTY COMPILE_FLAGS)
      if(header_only OR skip OR defs OR flags)
        continue()
      endif()
      set(at ${level})
      if(own STREQUAL "-Og")
        set(at Og)
      elseif(own)
        continue()
      endif()
      set(variant modules_${at})
      if(at STREQUAL "Og" AND kind STREQUAL "tests")
        set(variant tests_Og)
      endif()
      string(SHA1 key "${base}|${path}")
      get_property(chosen GLOBAL PROPERTY KT_PCH_${key})
      if(NOT chosen)
        set_property(GLOBAL PROPERTY KT_PCH_${key} ${variant})
      elseif(NOT chosen STREQUAL variant)
        set_property(GLOBAL PROPERTY KT_PCH_${key} none)
      endif()
      set_property(GLOBAL APPEND PROPERTY KT_PCH_SOURCES "${t}|${path}|${variant}")
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    # Third-party code built here (GoogleTest) keeps its own way.
    string(FIND "${sub}/" "${CMAKE_SOURCE_DIR}/" at)
    if(at EQUAL 0)
      kt_precompiled_choose(${sub} "${tests}")
    endif()
  endforeach()
endfunction()
