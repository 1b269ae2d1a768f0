# Checks that the programs and libraries a user runs hold none of the
# switches only the tests set: the names of the environment variables the
# tests' own copies of the programs read (tests/switches). It reads the bytes
# of every file below DIR (the build's program folder, which the install step
# mounts into a device), but the debug logs the programs write there, and of
# each file listed in FILES (the display and the host tools scripts/run.sh runs).
#
#   cmake -DDIR=<folder> -DREQUIRED=<names> [-DFILES=<paths>] -P CheckNoTestSwitches.cmake
#
# REQUIRED lists files of DIR that must be there (a folder without its
# programs proves nothing). Lists are separated by "|". Prints one line per file that holds a name
# ("test switches: <file> holds <name>") and fails when there is any.
cmake_minimum_required(VERSION 3.25)
if(NOT DIR OR NOT REQUIRED)
  message(FATAL_ERROR "usage: cmake -DDIR=<folder> -DREQUIRED=<names> [-DFILES=<paths>] -P CheckNoTestSwitches.cmake")
endif()

string(REPLACE "|" ";" REQUIRED "${REQUIRED}")
string(REPLACE "|" ";" FILES "${FILES}")
set(switch_names "ORVNEWS_TEST_[A-Z_]+|ORVNEWS_HIDDEN_TIMER_MS|ORVNEWS_SERVICE_[A-Z_]+|ORV_STUCK_SERVICE_[A-Z_]+")

set(missing)
foreach(name IN LISTS REQUIRED)
  if(NOT EXISTS "${DIR}/${name}")
    list(APPEND missing "${name}")
  endif()
endforeach()
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "test switches: nothing to check, missing:\n  ${missing}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${DIR}/*")
list(APPEND files ${FILES})
set(found 0)
set(checked 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR IS_DIRECTORY "${file}")
    continue()
  endif()
  # The debug logs a program writes beside itself while "DeveloperMode" is on
  # ("<program>_log.txt") are not shipped, and a program running meanwhile
  # may remove one between the listing and the read.
  if(file MATCHES "_log\\.txt$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" hits REGEX "${switch_names}")
  set(names)
  foreach(hit IN LISTS hits)
    string(REGEX MATCHALL "${switch_names}" in_hit "${hit}")
    list(APPEND names ${in_hit})
  endforeach()
  if(names)
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      message("test switches: ${file} holds ${name}")
      math(EXPR found "${found} + 1")
    endforeach()
  endif()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "test switches: ${found} found in what a user runs")
endif()
message("test switches: none in the ${checked} files checked")
