# Installation layout and the Debian package (`cpack` in the build folder, or `make package`).
# Everything installed belongs to the component "kestrune"; the package holds that component
# only, so an install rule elsewhere in the tree cannot slip into it.

include(GNUInstallDirs)

set(KESTRUNE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KESTRUNE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# The icon, rendered from its one SVG at the sizes of the desktop's icon theme.
set(KESTRUNE_ICON_SIZES 32 128 256)
find_program(RSVG_CONVERT rsvg-convert)
set(KESTRUNE_ICONS)
if(RSVG_CONVERT)
  foreach(size IN LISTS KESTRUNE_ICON_SIZES)
    set(icon ${KESTRUNE_PACKAGING_OUT}/icons/${size}x${size}/kestrune.png)
    add_custom_command(
      OUTPUT ${icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRUNE_PACKAGING_OUT}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${icon} ${KESTRUNE_PACKAGING_DIR}/kestrune.svg
      DEPENDS ${KESTRUNE_PACKAGING_DIR}/kestrune.svg
      COMMENT "Rendering the ${size}px icon"
      VERBATIM)
    list(APPEND KESTRUNE_ICONS ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT kestrune)
  endforeach()
  add_custom_target(kestrune_icons ALL DEPENDS ${KESTRUNE_ICONS})
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): the package will have no PNG icons")
endif()

configure_file(${KESTRUNE_PACKAGING_DIR}/kestrune.desktop.in ${KESTRUNE_PACKAGING_OUT}/kestrune.desktop @ONLY)

install(TARGETS kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kestrune)
if(TARGET kestrune-sim)
  install(TARGETS kestrune-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kestrune)
endif()
install(FILES ${KESTRUNE_PACKAGING_OUT}/kestrune.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT kestrune)
install(FILES ${KESTRUNE_PACKAGING_DIR}/kestrune.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT kestrune)
# Relative to the package's /usr: /usr/lib/udev/rules.d, which udev reads on every systemd system.
install(FILES ${KESTRUNE_PACKAGING_DIR}/70-kestrune-obd.rules DESTINATION lib/udev/rules.d COMPONENT kestrune)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR ${KESTRUNE_PRODUCT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ford vehicle diagnostics and module coding through an ELM327 adapter")
set(CPACK_PACKAGE_DESCRIPTION
    "${KESTRUNE_DESCRIPTION}.\nReads trouble codes, live data and readiness, and changes Ford module\nconfiguration (As-Built data) with a backup before every write.\nIncludes kestrune-sim, a virtual adapter and vehicle to try it without a truck.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};kestrune;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(KESTRUNE_PACKAGE_MAINTAINER "${KESTRUNE_PRODUCT_NAME} developers <support@kestrune.app>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRUNE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KESTRUNE_WEBSITE})
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KESTRUNE_PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
