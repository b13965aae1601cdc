# The installed form of Vantorel is a portable program folder: the program keeps settings.ini
# beside itself, so `cmake --install build --prefix DIR` (and the CPack archive) lays out one
# folder the user owns, not a system tree:
#
#   DIR/vantorel              the program
#   DIR/vantorel.png          its icon, for file managers
#   DIR/README.txt            how to start it and what it needs
#   DIR/add-to-menu           puts it in the user's application menu (and --remove takes it out)
#   DIR/LICENSE               the license (MIT)
#   DIR/share/...             desktop entry, AppStream metainfo and icon theme files
#
# The share/ tree is the usual XDG data layout, so the folder also works as an XDG data dir.
#
# On Windows the folder holds vantorel.exe, README.txt and LICENSE.txt; scripts/build-windows adds
# the Qt and MinGW libraries with their licenses and zips it.

# Derived from the maker's web address; the desktop groups the window with the entry by it.
set(VANTOREL_APP_ID "org.example.vantorel")
set(VANTOREL_ICON_NAME "vantorel")
target_compile_definitions(vantorel PRIVATE VANTOREL_DESKTOP_ID="${VANTOREL_APP_ID}")

if(WIN32)
    install(TARGETS vantorel RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/README-windows.txt DESTINATION . RENAME README.txt)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
    return()
endif()

set(vantorel_res ${PROJECT_SOURCE_DIR}/resources)
set(vantorel_gen ${PROJECT_BINARY_DIR}/resources)
configure_file(${vantorel_res}/vantorel.desktop.in ${vantorel_gen}/${VANTOREL_APP_ID}.desktop @ONLY)
configure_file(${vantorel_res}/vantorel.metainfo.xml.in ${vantorel_gen}/${VANTOREL_APP_ID}.metainfo.xml
               @ONLY)

# The folder carries everything the program loads from it, beside it; nothing in ../lib.
set_target_properties(vantorel PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS vantorel RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${vantorel_res}/icons/vantorel-256.png DESTINATION . RENAME vantorel.png)
install(FILES ${vantorel_res}/README-folder.txt DESTINATION . RENAME README.txt)
install(PROGRAMS ${vantorel_res}/add-to-menu DESTINATION .)
install(FILES ${vantorel_gen}/${VANTOREL_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${vantorel_gen}/${VANTOREL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${vantorel_res}/icons/vantorel-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${VANTOREL_ICON_NAME}.png)
endforeach()
install(FILES ${vantorel_res}/icons/vantorel.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${VANTOREL_ICON_NAME}.svg)

# The same folder as vantorel-1.0.0-Linux.tar.gz, unpacking into vantorel-1.0.0-Linux/.
set(CPACK_PACKAGE_NAME "vantorel")
set(CPACK_PACKAGE_VENDOR "Vantorel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Relay one TCP connection and watch what passes through it")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VANTOREL_WEBSITE}")
set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
