# The Windows build (MinGW-w64, see cmake/mingw-w64.cmake). Included from the root
# CMakeLists.txt once the libraries exist. It
#   - configures JUCE for MinGW and links everything statically, so Mirvane.exe needs no DLLs,
#   - compiles JUCE's graphics module with PNG read and written by stb_image (Debian's
#     libstb-dev) in place of its libpng and libjpeg loaders (Debian's JUCE leaves out the
#     bundled copies, and MinGW has neither library): PNG files, the embedded icon among them,
#     decode as on every other platform, JPEG is not available,
#   - adds the Wine support (repaints, see engine/platform/WineSupportWindows.cpp).
# tests/ holds the Windows tests (tests/windows) in place of the shared suite, which drives X11.

target_compile_definitions(mirvane_juce PUBLIC JUCE_USE_DIRECTWRITE=0)
target_link_options(mirvane_juce INTERFACE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)

# ---------------------------------------------------------------------------------------------
# juce_graphics.cpp, generated into the build tree with the PNG and JPEG loaders swapped for
# cmake/windows/StbImageFormats.cpp. Its relative includes are made absolute, so everything
# else still comes from the installed module.
find_path(MIRVANE_STB_INCLUDE_DIR stb_image.h stb_image_write.h
    PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT MIRVANE_STB_INCLUDE_DIR)
    message(FATAL_ERROR "The Windows build needs stb_image (apt-get install libstb-dev)")
endif()

set(_mirvane_graphics_dir "${JUCE_MODULES_DIR}/juce_graphics")
set(_mirvane_graphics_source "${_mirvane_graphics_dir}/juce_graphics.cpp")
set(_mirvane_graphics_copy "${CMAKE_BINARY_DIR}/juce_windows/juce_graphics.cpp")

file(READ "${_mirvane_graphics_source}" _mirvane_text)
string(REGEX REPLACE "#include \"([^\"/][^\"]*)\"" "#include \"${_mirvane_graphics_dir}/\\1\""
    _mirvane_text "${_mirvane_text}")

foreach(_mirvane_loader JPEGLoader PNGLoader)
    set(_mirvane_line "#include \"${_mirvane_graphics_dir}/image_formats/juce_${_mirvane_loader}.cpp\"")
    string(FIND "${_mirvane_text}" "${_mirvane_line}" _mirvane_found)
    if(_mirvane_found EQUAL -1)
        message(FATAL_ERROR "${_mirvane_graphics_source} no longer includes juce_${_mirvane_loader}.cpp")
    endif()
    if(_mirvane_loader STREQUAL "PNGLoader")
        set(_mirvane_replacement "#include \"${CMAKE_CURRENT_LIST_DIR}/windows/StbImageFormats.cpp\"")
    else()
        set(_mirvane_replacement "")
    endif()
    string(REPLACE "${_mirvane_line}" "${_mirvane_replacement}" _mirvane_text "${_mirvane_text}")
endforeach()

file(WRITE "${_mirvane_graphics_copy}.new" "${_mirvane_text}")
configure_file("${_mirvane_graphics_copy}.new" "${_mirvane_graphics_copy}" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_mirvane_graphics_source}")
set_source_files_properties("${_mirvane_graphics_copy}" PROPERTIES
    OBJECT_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/windows/StbImageFormats.cpp"
    INCLUDE_DIRECTORIES "${MIRVANE_STB_INCLUDE_DIR}")

get_target_property(_mirvane_sources juce_graphics INTERFACE_SOURCES)
list(FIND _mirvane_sources "${_mirvane_graphics_source}" _mirvane_found)
if(_mirvane_found EQUAL -1)
    message(FATAL_ERROR "juce_graphics is no longer built from ${_mirvane_graphics_source}")
endif()
list(TRANSFORM _mirvane_sources REPLACE "^${_mirvane_graphics_source}$" "${_mirvane_graphics_copy}")
set_property(TARGET juce_graphics PROPERTY INTERFACE_SOURCES "${_mirvane_sources}")

# ---------------------------------------------------------------------------------------------
target_sources(mirvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../engine/platform/WineSupportWindows.cpp)
