# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, for std::thread and friends): g++-mingw-w64-x86-64-posix.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# scripts/windows.sh builds the program this way, with Connector/C and Qt
# Core built from Debian's sources.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMIARA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMIARA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIARA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIARA_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMIARA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
