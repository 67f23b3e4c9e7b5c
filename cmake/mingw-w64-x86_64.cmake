# Cross-builds the Windows x64 client with mingw-w64 (posix threads, so
# std::thread works) and runs its programs under Wine.
#
#   deps=$(scripts/windows-deps | tail -n1)
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPELMORA_WINDOWS_DEPS="$deps"
#
# Programs run through scripts/windows/wine-run, which needs the prefix that
# scripts/windows/with-wine sets up (WINEPREFIX).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The toolchain file is read again for every try_compile; the environment
# carries the dependency folder into those runs.
if(PELMORA_WINDOWS_DEPS)
  set(ENV{PELMORA_WINDOWS_DEPS} "${PELMORA_WINDOWS_DEPS}")
elseif(DEFINED ENV{PELMORA_WINDOWS_DEPS})
  set(PELMORA_WINDOWS_DEPS "$ENV{PELMORA_WINDOWS_DEPS}")
endif()
if(NOT PELMORA_WINDOWS_DEPS OR NOT IS_DIRECTORY "${PELMORA_WINDOWS_DEPS}")
  message(FATAL_ERROR "PELMORA_WINDOWS_DEPS must name the folder that scripts/windows-deps prints")
endif()
set(PELMORA_WINDOWS_DEPS "${PELMORA_WINDOWS_DEPS}" CACHE PATH "Windows dependencies built by scripts/windows-deps")

# Only the mingw sysroot and the dependency folder: Linux headers and
# libraries in /usr must never reach this build.
set(CMAKE_FIND_ROOT_PATH "${PELMORA_WINDOWS_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: libstdc++, libgcc and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

get_filename_component(_pelmora_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_pelmora_root}/scripts/windows/wine-run")
