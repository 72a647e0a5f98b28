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

# Qt for MinGW, when scripts/build-qt-windows has put one in build-windows/qt/ (or
# VAXO_QT_WINDOWS names one): the window is built on it. What Qt's own qt.toolchain.cmake adds
# to a toolchain, done here, so this file stays the one toolchain of the build.
if(NOT VAXO_QT_WINDOWS)
  file(GLOB VAXO_QT_WINDOWS_FOUND LIST_DIRECTORIES true
    ${CMAKE_CURRENT_LIST_DIR}/../build-windows/qt/qt6-base-*-x86_64-w64-mingw32-shared-*)
  list(FILTER VAXO_QT_WINDOWS_FOUND EXCLUDE REGEX "\\.(unpacking|installing)$")
  if(VAXO_QT_WINDOWS_FOUND)
    list(GET VAXO_QT_WINDOWS_FOUND -1 VAXO_QT_WINDOWS)
    get_filename_component(VAXO_QT_WINDOWS ${VAXO_QT_WINDOWS} ABSOLUTE)
  endif()
endif()
if(VAXO_QT_WINDOWS AND EXISTS ${VAXO_QT_WINDOWS}/lib/cmake/Qt6/Qt6Config.cmake)
  set(VAXO_QT_WINDOWS ${VAXO_QT_WINDOWS} CACHE PATH "Qt for MinGW the window is built on")
  list(PREPEND CMAKE_PREFIX_PATH ${VAXO_QT_WINDOWS}/lib/cmake)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VAXO_QT_WINDOWS})
  # moc, rcc and uic of the same version, from the host's qt6-base-dev.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
