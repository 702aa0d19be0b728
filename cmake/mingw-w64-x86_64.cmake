# Cross-compiling for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64). The POSIX thread model compilers are used because the
# win32 model has no std::mutex or std::thread, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(JEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${JEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${JEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${JEX_MINGW_PREFIX}-windres)
find_program(JEX_DLLTOOL ${JEX_MINGW_PREFIX}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${JEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under Wine when CMake needs to run one.
find_program(JEX_WINE wine)
if(JEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JEX_WINE})
endif()
