# Cross-builds 64-bit Windows programs with Debian's mingw-w64 and runs them under wine.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBRISEL_WINDOWS_DEPS=<prefix> ...
# <prefix> is the one scripts/build-windows-deps prints (libusb, minizip, libpng,
# wxWidgets, GoogleTest, CLI11); BRISEL_WINDOWS_DEPS in the environment works too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRISEL_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix thread model: the win32 one has no std::thread, std::mutex or std::jthread.
set(CMAKE_C_COMPILER ${BRISEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISEL_MINGW_TRIPLE}-windres)

# Try-compile projects re-read this file without the cache: hand the prefix over.
if(NOT BRISEL_WINDOWS_DEPS AND DEFINED ENV{BRISEL_WINDOWS_DEPS})
  set(BRISEL_WINDOWS_DEPS "$ENV{BRISEL_WINDOWS_DEPS}")
endif()
set(BRISEL_WINDOWS_DEPS "${BRISEL_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISEL_WINDOWS_DEPS)

# Libraries, headers and packages only from the prefix and the mingw sysroot, never
# from the machine's own /usr; programs (wx-config, windres) from the machine.
set(CMAKE_FIND_ROOT_PATH ${BRISEL_WINDOWS_DEPS} /usr/${BRISEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(BRISEL_WINDOWS_DEPS)
  # The header-only libraries sit directly in the prefix's include folder, as they sit
  # in /usr/include on Linux, where the compiler finds them unasked.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${BRISEL_WINDOWS_DEPS}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${BRISEL_WINDOWS_DEPS}/include)
  if(EXISTS ${BRISEL_WINDOWS_DEPS}/bin/wx-config)
    set(wxWidgets_CONFIG_EXECUTABLE ${BRISEL_WINDOWS_DEPS}/bin/wx-config CACHE FILEPATH "")
  endif()
  # The machine's .pc files (/usr/share/pkgconfig among them) describe Linux libraries.
  set(ENV{PKG_CONFIG_LIBDIR} "${BRISEL_WINDOWS_DEPS}/lib/pkgconfig:/usr/${BRISEL_MINGW_TRIPLE}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${BRISEL_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Without -static the programs need libstdc++, libgcc and winpthread DLLs, and under
# wine exit silently with status 53 when those are not beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# find_package(ZLIB) would otherwise take the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Tests (and gtest_discover_tests) run the .exe files through wine. The caller starts
# the wine session first (wineserver -p) so wine's helpers do not hold ctest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
