# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers (the posix threading
# variant: the program uses std::thread and std::async). The dependencies built for Windows
# live under ATUALIZAR_WINDOWS_PREFIX (scripts/build-windows.sh fills it); nothing of the
# build machine's own libraries or headers is ever looked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED ATUALIZAR_WINDOWS_PREFIX AND DEFINED ENV{ATUALIZAR_WINDOWS_PREFIX})
  set(ATUALIZAR_WINDOWS_PREFIX $ENV{ATUALIZAR_WINDOWS_PREFIX})
endif()
# Passed on to try_compile projects, which read the toolchain again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ATUALIZAR_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${ATUALIZAR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
