# Cross-builds the programs for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILX_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX-threads flavour of the compiler where it is installed: its C++ runtime is complete.
find_program(QUILX_MINGW_CXX NAMES ${QUILX_MINGW_PREFIX}-g++-posix ${QUILX_MINGW_PREFIX}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${QUILX_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QUILX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run on Linux through wine (try_run, ctest of cross-built programs).
find_program(QUILX_WINE NAMES wine wine64)
if(QUILX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILX_WINE})
endif()
