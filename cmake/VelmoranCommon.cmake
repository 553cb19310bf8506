# Shared build settings of the project's own targets.

if(VELMORAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing: all code carries the engine's coverage instrumentation; only the fuzz targets link
# the engine itself (tests/fuzz).
if(VELMORAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORAN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# The linker of the LLVM tools links the large test programs several times faster than the
# default one; used where the compiler accepts it (the fuzz builds keep their toolchain's own).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELMORAN_HAVE_LLD)
if(VELMORAN_HAVE_LLD AND NOT VELMORAN_FUZZ)
  add_link_options(-fuse-ld=lld)
endif()

# Warnings on the project's own code only (third-party headers come in as SYSTEM).
function(velmoran_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    $<$<BOOL:${VELMORAN_WARNINGS_AS_ERRORS}>:-Werror>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One static library of the .cpp files directly in <folder> (a row of docs/architecture.md's
# tables), linking the rows it includes; its name is appended to the caller's list <list>.
# A folder without sources of its own gets them from the caller (the embedded kernels).
#   velmoran_folder_library(<name> <folder> <list> [LINKS <libraries...>])
function(velmoran_folder_library name folder list)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${name} STATIC ${sources})
  velmoran_target_options(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} Threads::Threads ${CMAKE_DL_LIBS})
  set(${list} ${${list}} ${name} PARENT_SCOPE)
endfunction()

# Test-only code (test programs, fuzz replayers) is optimised less than the product: the test
# sources are about three quarters of the build's compile time and -O1 takes a sixth off theirs,
# while the tests' run time is spent in the product libraries and the software GPU device, which
# keep their own options. -O1 still inlines and keeps the tests' own CPU loops fast. libFuzzer
# builds keep full optimisation, where the speed of the fuzzed code is the point.
function(velmoran_test_code_options target)
  if(NOT VELMORAN_FUZZ)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
  endif()
endfunction()

# Test programs compile their folder's sources in combined translation units of a few files each:
# every test source parses the same large headers (GoogleTest, the standard library, the JSON
# library, the solver and host interfaces), which took most of the tests' compile time. The
# sources of one folder therefore keep their file-local names distinct. A source that cannot be
# combined is marked SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt, with the reason.
# VELMORAN_TEST_UNITY_BATCH=0 compiles every test source on its own (to find a clash quickly).
set(VELMORAN_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per combined translation unit (0: no combining)")
function(velmoran_test_unity_build target)
  if(VELMORAN_TEST_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORAN_TEST_UNITY_BATCH})
    # GCC takes an included source for a header and warns about test fixtures in an anonymous
    # namespace; each combined unit is still compiled once, so the warning does not apply.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Adds every immediate sub-folder of the current folder that has its own CMakeLists.txt,
# so a new component only brings its own folder.
function(velmoran_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One GoogleTest executable from the .cpp files of the calling folder. Its tests carry the CTest
# label <name>, so `ctest -L <name>` runs one folder's tests, and the whole program runs once more
# shuffled (label shuffled). Its main (tests/support) runs the
# program in a folder of its own that stands in for the user's home and temporary folders; the
# programs of the plug-in's folders (tests/ae, tests/backend, tests/helpers) take the main that
# also names the plug-in's log, the others one that leaves the plug-in out.
#   velmoran_add_test_folder(<name> LIBS <libs...> [MEMORY <GiB>] [PROPERTIES <ctest properties...>])
# MEMORY: each test claims that many slots of the "memory" resource (GiB) that scripts/test
# offers CTest from the free memory, so memory-heavy tests run side by side only where they fit.
function(velmoran_add_test_folder name)
  cmake_parse_arguments(ARG "" "MEMORY" "LIBS;PROPERTIES" ${ARGN})
  if(ARG_MEMORY)
    list(APPEND ARG_PROPERTIES RESOURCE_GROUPS "memory:${ARG_MEMORY}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  velmoran_target_options(test_${name})
  velmoran_test_code_options(test_${name})
  velmoran_test_unity_build(test_${name})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^(ae|backend|helpers)(/|$)")
    set(main velmoran_plugin_test_main)
  else()
    set(main velmoran_test_main)
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${main})
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${name} ${ARG_PROPERTIES})
  # The whole program once more, in the same folder, its tests in an order of their own: each
  # test above runs in a process of its own, so a test that breaks its program's later tests
  # shows only here. The order's seed comes from GTEST_RANDOM_SEED (scripts/test sets and prints
  # it; unset, the program picks one from the clock and prints it). Label "shuffled" alone, so
  # that `ctest -L <name>` still selects the folder's single tests.
  add_test(NAME test_${name}.shuffled COMMAND test_${name} --gtest_shuffle
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set(whole LABELS shuffled TIMEOUT 1800)
  if(ARG_MEMORY)
    list(APPEND whole RESOURCE_GROUPS "memory:${ARG_MEMORY}")
  endif()
  set_tests_properties(test_${name}.shuffled PROPERTIES ${whole})
endfunction()
