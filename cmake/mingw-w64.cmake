# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VAXO_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VAXO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VAXO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VAXO_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW tree only: /usr/include holds glibc's headers.
set(CMAKE_FIND_ROOT_PATH /usr/${VAXO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no DLL besides the system's: the C++ runtime, winpthreads and libgcc linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; CTest starts them through this.
find_program(VAXO_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(VAXO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VAXO_WINE})
endif()
