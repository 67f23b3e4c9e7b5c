# Gives a Windows program the application manifest of cmake/windows (UTF-8
# code page, long paths, no elevation, Windows 10 and 11) and a version
# resource with PELMORA_VERSION, as Explorer's properties and installers read
# them. Does nothing elsewhere.
#   pelmora_windows_resources(pelmora DESCRIPTION "Pelmora SDK CLI")
function(pelmora_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  if(NOT WIN32)
    return()
  endif()
  # The numeric version holds four numbers; a pre-release or build suffix is
  # left to the text fields, which must not end a resource string early.
  if(NOT PELMORA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)([-+][0-9A-Za-z.+-]*)?$")
    message(FATAL_ERROR "PELMORA_VERSION must be major.minor.patch with an optional -pre-release or +build: ${PELMORA_VERSION}")
  endif()
  set(version_numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(description "${arg_DESCRIPTION}")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(original_name "${output_name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(manifest "${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/resources.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${manifest}")
  target_sources(${target} PRIVATE "${rc}")
endfunction()
