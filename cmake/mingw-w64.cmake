# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant,
# which has std::thread and std::mutex). Use with:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIRVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIRVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRVANE_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only; programs (juceaide) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MIRVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Debian's JUCE is platform-independent source plus a host juceaide; its CMake package lives
# in the host's multiarch folder, which a cross build does not search by itself.
if(NOT JUCE_DIR)
    file(GLOB _mirvane_juce_dirs /usr/lib/*/cmake/JUCE-* /usr/lib/cmake/JUCE-*)
    if(_mirvane_juce_dirs)
        list(GET _mirvane_juce_dirs 0 _mirvane_juce_dir)
        set(JUCE_DIR ${_mirvane_juce_dir} CACHE PATH "JUCE's CMake package")
    endif()
endif()
