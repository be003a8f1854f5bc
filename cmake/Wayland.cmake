# Wayland client code generated from protocol descriptions with wayland-scanner.
#
#   mirvane_wayland_protocols(<target> <protocol.xml>...)
#
# makes <target>, a static library with the client code of the protocols and their headers
# ("<name>-client-protocol.h", <name> being the file name without ".xml") on its include path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(mirvane_wayland_protocols target)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target})
    set(sources)

    foreach(xml IN LISTS ARGN)
        get_filename_component(name ${xml} NAME_WE)
        set(header ${folder}/${name}-client-protocol.h)
        set(code ${folder}/${name}-protocol.c)
        add_custom_command(OUTPUT ${header}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
            DEPENDS ${xml}
            VERBATIM)
        add_custom_command(OUTPUT ${code}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
            COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
            DEPENDS ${xml}
            VERBATIM)
        list(APPEND sources ${header} ${code})
    endforeach()

    add_library(${target} STATIC ${sources})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON LINKER_LANGUAGE C)
    target_include_directories(${target} PUBLIC ${folder})
    target_link_libraries(${target} PUBLIC PkgConfig::WAYLAND_CLIENT)
endfunction()
