# The local runtime's archive settings: both empty (no download in this
# build), or an https address and a SHA-256 of 64 lower-case hexadecimal
# characters; one without the other downloads nothing and is refused too.
# Included by the build; also runs alone (cmake -DURL=... -DSHA256=... -P)
# for its own test.
function(tarnu_check_runtime_archive url sha256)
  if(url STREQUAL "" AND sha256 STREQUAL "")
    return()
  endif()
  if(NOT url MATCHES "^https://[^/?#@ ]+/")
    message(FATAL_ERROR "TARNU_RUNTIME_ARCHIVE_URL must be an https address, not \"${url}\"")
  endif()
  if(NOT sha256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "TARNU_RUNTIME_ARCHIVE_SHA256 must be 64 lower-case hexadecimal characters")
  endif()
  string(LENGTH "${sha256}" length)
  if(NOT length EQUAL 64)
    message(FATAL_ERROR "TARNU_RUNTIME_ARCHIVE_SHA256 must be 64 lower-case hexadecimal characters")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED URL AND DEFINED SHA256)
  tarnu_check_runtime_archive("${URL}" "${SHA256}")
endif()
