# Install rules and packaging.
#
# Linux ("cmake --install build --prefix /usr", or the .deb that CPack makes from the same rules):
#   bin/mirvane                                    the program
#   share/applications/mirvane.desktop             its entry in the desktop's application menu
#   share/icons/hicolor/NxN/apps/mirvane.png       its icon, one per size in MIRVANE_ICON_SIZES
#   share/icons/hicolor/scalable/apps/mirvane.svg  the same icon as a vector
#   lib/udev/rules.d/60-mirvane-uinput.rules       /dev/uinput for the logged-in user (keys on Wayland)
# Windows: Mirvane.exe at the top of the install tree, packaged as a .zip; scripts/package also
# makes the installer from it (packaging/windows).

include(GNUInstallDirs)

set(MIRVANE_ICON_SIZES 16 22 24 32 48 64 128 256)
set(MIRVANE_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)

if(WIN32)
    install(PROGRAMS $<TARGET_FILE:Mirvane> DESTINATION .)
else()
    # Commands are lower case on Linux; the build keeps its artefact's own name.
    install(PROGRAMS $<TARGET_FILE:Mirvane>
        DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME mirvane)

    # Only install(TARGETS) is stripped by "cmake --install --strip" and by CPack, so the
    # renamed program is stripped here when either asks for it.
    if(CMAKE_STRIP)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(
                    COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mirvane\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()")
    endif()

    # The build's run path to the libei unpacked into the build folder stays behind.
    if(MIRVANE_LIBEI_RPATH)
        install(CODE "
            file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/mirvane\")")
    endif()

    install(FILES ${MIRVANE_RESOURCES_DIR}/mirvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    foreach(size IN LISTS MIRVANE_ICON_SIZES)
        install(FILES ${MIRVANE_RESOURCES_DIR}/icons/${size}x${size}/mirvane.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()

    install(FILES ${MIRVANE_RESOURCES_DIR}/icons/mirvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

    # udev reads rules from lib/, never from a multiarch library folder.
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/linux/60-mirvane-uinput.rules
        DESTINATION lib/udev/rules.d)
endif()

# ---------------------------------------------------------------------------------------------
# CPack: "cpack --config <build>/CPackConfig.cmake" (scripts/package does it)

set(MIRVANE_PACKAGE_CONTACT "Mirvane developers" CACHE STRING
    "Maintainer written into the packages, \"Name <address>\"")

set(CPACK_PACKAGE_NAME mirvane)
set(CPACK_PACKAGE_VENDOR "Mirvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MIRVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns OSC messages into keystrokes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mirvane listens for Open Sound Control (OSC) messages on a UDP port and, for every\n"
    "message that matches an enabled row of a user-edited table, types a key (optionally\n"
    "with Ctrl, Alt and Shift) into the window that has the keyboard focus. A window-title\n"
    "filter can restrict the keystrokes to one application.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME "Mirvane-${PROJECT_VERSION}-windows")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The libraries the program is linked with, found by dpkg-shlibdeps (libX11, libXtst,
    # libxkbcommon and libwayland-client, which the key sending links, libavahi-client, which
    # advertises the port, libfreetype, libpng, libjpeg, zlib and the C++ runtime) ...
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # ... and those that JUCE opens itself with dlopen() when it connects to the X server,
    # which no linker record shows: libXext.so.6, libXcursor.so.1, libXinerama.so.1 and
    # libXrandr.so.2 (libX11.so.6 too, already listed as linked). tests/package checks the
    # Depends against every library the installed program really loads.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxext6, libxcursor1, libxinerama1, libxrandr2")
    # The Avahi daemon does the advertising; without it the program says it is not advertised.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
    # libei, opened at run time where it is installed, types on GNOME and KDE Plasma under Wayland.
    if(MIRVANE_HAVE_LIBEI)
        set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libei1")
    endif()
endif()

include(CPack)
