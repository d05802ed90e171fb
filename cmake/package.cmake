# The desktop integration (menu entry, icon, the XTF file type) and the
# Debian package made by CPack's DEB generator (scripts/package.sh).

option(QUORVIN_DEBIAN_PACKAGE
       "Install as a Debian package wants it: compressed manual pages, copyright and changelog" OFF)

set(quorvin_pkg ${CMAKE_SOURCE_DIR}/packaging)

# The 48-pixel icon is drawn from the SVG one by librsvg.
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/quorvin-48.png
    COMMAND ${RSVG_CONVERT} -w 48 -h 48 ${quorvin_pkg}/quorvin.svg -o ${CMAKE_BINARY_DIR}/quorvin-48.png
    DEPENDS ${quorvin_pkg}/quorvin.svg
    COMMENT "48-pixel icon from packaging/quorvin.svg")
  add_custom_target(quorvin_icon ALL DEPENDS ${CMAKE_BINARY_DIR}/quorvin-48.png)
  install(FILES ${CMAKE_BINARY_DIR}/quorvin-48.png
          DESTINATION share/icons/hicolor/48x48/apps RENAME quorvin.png)
elseif(QUORVIN_DEBIAN_PACKAGE)
  message(FATAL_ERROR "rsvg-convert (librsvg2-bin) is needed to draw the package's icon")
endif()
install(FILES ${quorvin_pkg}/quorvin.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${quorvin_pkg}/quorvin.desktop DESTINATION share/applications)
install(FILES ${quorvin_pkg}/quorvin-mime.xml DESTINATION share/mime/packages RENAME quorvin.xml)

if(NOT QUORVIN_DEBIAN_PACKAGE)
  install(FILES docs/quorvin.1 docs/quorvin-mkfile.1 DESTINATION share/man/man1)
  return()
endif()

# Debian's way: manual pages and the changelog compressed with gzip -9n (no
# name or time stamp inside, so the package is the same at every build).
find_program(GZIP gzip REQUIRED)
set(quorvin_gz)
foreach(src docs/quorvin.1 docs/quorvin-mkfile.1 packaging/changelog)
  get_filename_component(name ${src} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/gz/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz
    COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/${src} > ${CMAKE_BINARY_DIR}/gz/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${src})
  list(APPEND quorvin_gz ${CMAKE_BINARY_DIR}/gz/${name}.gz)
endforeach()
add_custom_target(quorvin_compressed ALL DEPENDS ${quorvin_gz})
install(FILES ${CMAKE_BINARY_DIR}/gz/quorvin.1.gz ${CMAKE_BINARY_DIR}/gz/quorvin-mkfile.1.gz
        DESTINATION share/man/man1)
install(FILES ${CMAKE_BINARY_DIR}/gz/changelog.gz ${quorvin_pkg}/copyright
        DESTINATION share/doc/quorvin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Quorvin maintainers <maintainers@users.noreply.c-seed-df20ac04.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and light editor for side-scan sonar surveys")
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvin shows a side-scan sonar survey file (TALVEN, QMIPS, plain raster
or records of typed-in sizes) as a grey waterfall screen by screen, zooms
to full resolution, enhances contrast, shows the telemetry of any ping,
corrects the altitude trace and writes it back, removes features along
track, takes back its edits from an undo journal, and keeps a list of
marked contacts exported as CSV, GeoJSON or KML with PNG pictures. It
runs on X11 with the Motif toolkit and needs an 8-bit PseudoColor visual
(Xephyr or Xvfb give one on a modern desktop). quorvin-mkfile writes
synthetic surveys.")
# Libraries the programs link against, as dpkg-shlibdeps finds them (the
# toolkit, libpng for pictures, PROJ for positions and distances).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Helvetica the labels ask for; without it the toolkit's default font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-75dpi | xfonts-100dpi")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quorvin_pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
