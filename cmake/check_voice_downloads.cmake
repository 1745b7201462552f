# The voice downloads' settings: each download's address, SHA-256 and size
# are all empty (no such download in this build, size 0 for the runtime),
# or an https address, a SHA-256 of 64 lower-case hexadecimal characters
# and a size above 0; a part of one without the rest is refused. Included
# by the build; also runs alone (cmake -DWHAT=RUNTIME -DURL=... -DSHA256=...
# -DSIZE=... -P) for its own test.
function(tarnu_check_voice_download what url sha256 size)
  set(name "TARNU_VOICE_${what}")
  if(url STREQUAL "" AND sha256 STREQUAL "")
    if(what STREQUAL "RUNTIME" AND NOT size STREQUAL "0")
      message(FATAL_ERROR "${name}_SIZE is set without ${name}_URL and ${name}_SHA256")
    endif()
    return()
  endif()
  if(NOT url MATCHES "^https://[^/?#@ ]+/")
    message(FATAL_ERROR "${name}_URL must be an https address, not \"${url}\"")
  endif()
  string(LENGTH "${sha256}" length)
  if(NOT sha256 MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
    message(FATAL_ERROR "${name}_SHA256 must be 64 lower-case hexadecimal characters")
  endif()
  if(NOT size MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${name}_SIZE must be the archive's size in bytes, above 0")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED WHAT AND DEFINED URL AND DEFINED SHA256 AND DEFINED SIZE)
  tarnu_check_voice_download("${WHAT}" "${URL}" "${SHA256}" "${SIZE}")
endif()
