# libcurl as built by scripts/windows-deps: static, HTTP and HTTPS only, TLS
# through Schannel. CMake's FindCURL defers to this file.
get_filename_component(_curl_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

file(STRINGS "${_curl_prefix}/include/curl/curlver.h" _curl_version REGEX "^#define LIBCURL_VERSION \"")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" CURL_VERSION "${_curl_version}")

if(NOT TARGET CURL::libcurl)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION "${_curl_prefix}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32")
endif()
unset(_curl_prefix)
unset(_curl_version)
