# The module-order check: run as
#   cmake -DORDER_FILE=<module_order.cmake> -DSOURCE_ROOT=<dir holding the module folders> -P check_module_order.cmake
# Every `#include "X/..."` in a module's folder, and every `#include <X/...>`
# where X is a folder of SOURCE_ROOT or a declared module, must name the
# module itself or one it links (directly or through the modules below);
# other angle includes (<sys/stat.h>, <openssl/evp.h>) are the system's.
# A header whose opening comment says "internal to src/M" may be included
# only from src/M. Every folder of SOURCE_ROOT must be a declared module.
# Fails listing each offending line.
cmake_minimum_required(VERSION 3.25)
include(${ORDER_FILE})
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*)
set(faults "")

# The module each internal header belongs to, by its path under SOURCE_ROOT
# ("json/text_scan.hpp" -> json). Only the opening comment counts, so a
# header that merely mentions the phrase further down stays public.
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${SOURCE_ROOT}/${folder})
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${folder}/*.hpp ${SOURCE_ROOT}/${folder}/*.h)
  foreach(header ${headers})
    file(READ ${SOURCE_ROOT}/${header} text LIMIT 4096)
    string(REGEX MATCH "^(//[^\n]*\n)+" opening "${text}")
    if(opening MATCHES "internal to src/([a-z_]+)")
      set("TARNU_INTERNAL_${header}" ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">/]+)/([^\">]*)[\">]")
foreach(folder ${folders})
  if(NOT IS_DIRECTORY ${SOURCE_ROOT}/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST TARNU_MODULES)
    string(APPEND faults "src/${folder} is not a declared module\n")
    continue()
  endif()
  file(GLOB_RECURSE files ${SOURCE_ROOT}/${folder}/*.hpp ${SOURCE_ROOT}/${folder}/*.cpp ${SOURCE_ROOT}/${folder}/*.h)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">/]+/")
    foreach(line ${lines})
      if(NOT line MATCHES "${include_pattern}")
        continue()
      endif()
      set(quote ${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
      set(included "${CMAKE_MATCH_2}/${CMAKE_MATCH_3}")
      if(quote STREQUAL "<" AND NOT target IN_LIST TARNU_MODULES AND NOT IS_DIRECTORY ${SOURCE_ROOT}/${target})
        continue()  # a system or library header
      endif()
      file(RELATIVE_PATH shown ${SOURCE_ROOT} ${f})
      if(NOT target IN_LIST TARNU_ALLOWED_${folder})
        string(APPEND faults "${shown}: ${line} (${folder} may include: ${TARNU_ALLOWED_${folder}})\n")
      elseif(DEFINED "TARNU_INTERNAL_${included}" AND NOT "${TARNU_INTERNAL_${included}}" STREQUAL folder)
        string(APPEND faults "${shown}: ${line} (${included} is internal to src/${TARNU_INTERNAL_${included}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  # Each fault on its own unwrapped line (an error message would be wrapped).
  message(NOTICE "includes against the module order:\n${faults}")
  message(FATAL_ERROR "the module order does not hold")
endif()
