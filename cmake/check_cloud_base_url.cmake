# The maker's cloud address (cloudBaseUrl of web/build-settings.json) must be
# an https origin without a trailing "/": the cloud chat path and the cloud
# account's paths are appended to it as they are. Included by the build;
# also runs alone (cmake -DURL=... -P) for its own test.
function(tarnu_check_cloud_base_url url)
  if(NOT url MATCHES "^https://[^/?#@ ]+$")
    message(FATAL_ERROR "cloudBaseUrl must be an https origin without a trailing \"/\", not \"${url}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED URL)
  tarnu_check_cloud_base_url("${URL}")
endif()
