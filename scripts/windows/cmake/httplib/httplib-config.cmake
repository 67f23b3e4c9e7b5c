# cpp-httplib's single header, without TLS: the Windows build serves only
# plain HTTP on loopback.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
if(NOT TARGET httplib::httplib)
  add_library(httplib::httplib INTERFACE IMPORTED)
  set_target_properties(httplib::httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;ws2_32")
endif()
