# Helpers shared by every folder's CMakeLists.txt.
#
# orv_library(NAME DIRS... [DEPS libs...]) builds one static library from every
# .cpp file below the given folders (relative to the calling folder); folders
# without sources are a mistake in the calling list.
function(orv_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "orv_library(${name}): no sources below ${ARG_DIRS}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# orv_test(NAME DIR [TIMEOUT s] [PROCESSORS n] DEPS libs...) builds one
# GoogleTest program from every .cpp file of the folder and registers its tests
# with CTest. TIMEOUT (default 120 s) is each test's one limit: a test's own
# bounded waits must end well inside it. PROCESSORS (default 1) is how many of
# ctest's -j slots one test takes: a whole-program test runs the display
# program and the programs under test beside itself.
function(orv_test name dir)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE orv_testsupport orv_testmain ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS})
endfunction()

# orv_test_whole(NAME [TIMEOUT s] [PROCESSORS n]) registers one more test,
# NAME_whole, that runs every case of the test program NAME in one process, as
# a person running the program by hand does. The per-case tests of orv_test
# each start a fresh process, so state one case leaves behind (a global, a
# cache, a window class, a handle, the device a process-wide object was made
# for) shows only here. TIMEOUT defaults to 600 s, PROCESSORS (ctest -j slots,
# as for orv_test) to 1; the limit is also the test's cost, so ctest starts
# the whole runs first. One line per program.
function(orv_test_whole name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  add_test(NAME ${name}_whole COMMAND ${name})
  # The whole runs are the suite's longest tests: a cost as high as their
  # limit makes ctest start them first, beside the per-case tests, rather
  # than leave the longest for the end.
  set_tests_properties(${name}_whole PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
                       COST ${ARG_TIMEOUT})
endfunction()
