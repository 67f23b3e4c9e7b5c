# Another build of the client for the tests, with its own build information:
# the version it reports and the release key it trusts. Its build information
# object takes the place of the static library's member.
#   pelmora_client_build(pelmora_next VERSION 9.9.9)
function(pelmora_client_build target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;RELEASE_PUBLIC_KEY" "")
  if(NOT arg_VERSION)
    set(arg_VERSION "${PELMORA_VERSION}")
  endif()
  if(NOT DEFINED arg_RELEASE_PUBLIC_KEY)
    set(arg_RELEASE_PUBLIC_KEY "${PELMORA_RELEASE_PUBLIC_KEY}")
  endif()
  add_library(${target}_buildinfo OBJECT ${PROJECT_SOURCE_DIR}/src/buildinfo/buildinfo.cpp)
  target_include_directories(${target}_buildinfo PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target}_buildinfo PRIVATE
    PELMORA_VERSION="${arg_VERSION}"
    PELMORA_DEFAULT_BASE_URL="${PELMORA_DEFAULT_BASE_URL}"
    PELMORA_RELEASE_PUBLIC_KEY="${arg_RELEASE_PUBLIC_KEY}")
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main.cpp $<TARGET_OBJECTS:${target}_buildinfo>)
  target_link_libraries(${target} PRIVATE pelmora_commands pelmora_cli pelmora_buildinfo pelmora_ctx pelmora_platform
    pelmora_signals)
endfunction()
