# Installation (`cmake --install`) and the Debian package (`cpack -G DEB`).
include(GNUInstallDirs)

set(CC_APP_ID com.corvena.CorvenaConnect)

install(TARGETS corvena-connect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(cc_tools GLOBAL PROPERTY CC_TOOL_TARGETS)
if(cc_tools)
  install(TARGETS ${cc_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Runtime resources, found by the app beside its executable's folder.
install(FILES ${CC_RUNTIME_RESOURCES} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvena-connect)
install(FILES ${CC_SYMBOL_RESOURCES} DESTINATION ${CMAKE_INSTALL_DATADIR}/corvena-connect/symbols)

# The desktop entry names the executable by absolute path, under the prefix chosen at install
# time (`cmake --install --prefix`, or /usr for the package), so it is written then.
install(CODE "
  set(CC_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvena-connect\")
  configure_file(\"${PROJECT_SOURCE_DIR}/resources/desktop/${CC_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/desktop/${CC_APP_ID}.desktop\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/desktop/${CC_APP_ID}.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
# The file-manager entries that Dolphin, Nemo and Caja read from every system data folder: made
# by the app's own code for the helper's installed path, so that the app writes no copies of
# them for each user. Removed with the package.
add_executable(write-file-manager-entries ${PROJECT_SOURCE_DIR}/packaging/write-file-manager-entries.cpp)
target_link_libraries(write-file-manager-entries PRIVATE corvena_linux)
cc_set_warnings(write-file-manager-entries)
install(CODE "
  file(REMOVE_RECURSE \"${CMAKE_BINARY_DIR}/file-manager-entries\")
  execute_process(COMMAND \"$<TARGET_FILE:write-file-manager-entries>\"
                          \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/corvena-connect-service\"
                          \"${CMAKE_BINARY_DIR}/file-manager-entries\"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/file-manager-entries/\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")

# The icon in the hicolor theme, the AppStream entry and the manual pages.
file(GLOB cc_manual_pages ${PROJECT_SOURCE_DIR}/packaging/man/*.1)
foreach(page ${cc_manual_pages})
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9 -n -c ${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
                     DEPENDS ${page} VERBATIM)
  list(APPEND cc_compressed_pages ${CMAKE_BINARY_DIR}/man/${name}.gz)
endforeach()
add_custom_target(corvena_manual_pages ALL DEPENDS ${cc_compressed_pages})
install(FILES ${cc_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${CC_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/AppIcon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${CC_APP_ID}.svg)
file(GLOB cc_icon_sizes LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/resources/icons
     ${PROJECT_SOURCE_DIR}/resources/icons/*x*)
foreach(size ${cc_icon_sizes})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}/${CC_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()
# The tray's symbol under the app's name, for the icon theme and for panels that look it up.
install(FILES ${PROJECT_SOURCE_DIR}/resources/corvena-connect-tray-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps RENAME ${CC_APP_ID}-symbolic.svg)
file(GLOB cc_symbolic_icons ${PROJECT_SOURCE_DIR}/resources/icons/symbolic/*.svg)
if(cc_symbolic_icons)
  install(FILES ${cc_symbolic_icons} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
endif()

# Debian's changelog and copyright, where Debian wants them.
set(CC_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/corvena-connect)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(corvena_deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CC_DEB_DOCDIR})

set(CPACK_PACKAGE_NAME corvena-connect)
set(CPACK_PACKAGE_VENDOR "Corvena")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvena <support@corvena.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy new DAW bounces into your Corvena folders")
set(CPACK_PACKAGE_DESCRIPTION
"Corvena Connect lives in the system tray, finds the session open in a running\n\
DAW, watches its folder and an optional always-watch folder for new audio\n\
files, waits until each one is finished and asks which Corvena folder should\n\
receive it. Copies are made atomically: a cloud folder never sees a\n\
half-written file.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package is made for the Debian release it is built on (a binary of one release does not
# run on the other: each has its own ICU), and its file name says which.
set(cc_debian_release "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release cc_os_id REGEX "^ID=")
  file(STRINGS /etc/os-release cc_os_version REGEX "^VERSION_ID=")
  if(cc_os_id MATCHES "^ID=\"?debian\"?$" AND cc_os_version MATCHES "^VERSION_ID=\"?([0-9]+)")
    set(cc_debian_release ${CMAKE_MATCH_1})
  endif()
endif()
# Qt's X11 and Wayland platform plugins and SVG image and icon plugins are loaded at run time, so
# shlibdeps cannot see them; from Debian 13 on the SVG plugins are a package of their own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lsof, xdg-utils, qt6-qpa-plugins, qt6-wayland, libqt6svg6")
if(cc_debian_release AND cc_debian_release GREATER_EQUAL 13)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-svg-plugins")
endif()
# Caja shows the actions of file-manager/actions only through this extension; without it, the
# scripts the app writes into ~/.config/caja/scripts serve.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "caja-actions")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvena.com")
if(cc_debian_release)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE cc_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE cc_deb_arch_result)
endif()
if(cc_debian_release AND cc_deb_arch_result EQUAL 0)
  set(CPACK_DEBIAN_FILE_NAME "corvena-connect_${PROJECT_VERSION}_debian${cc_debian_release}_${cc_deb_arch}.deb")
else()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
