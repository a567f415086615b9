# Installation of the manual page, and the Debian package built by CPack (cpack -G DEB).
include(GNUInstallDirs)

# Debian installs manual pages compressed with gzip -9n (no name or time stamp inside), so
# the package builds the same bytes every time.
set(man_source ${PROJECT_SOURCE_DIR}/docs/man/quorvex.1)
set(man_gz ${PROJECT_BINARY_DIR}/man/quorvex.1.gz)
find_program(QUORVEX_GZIP gzip)
if(QUORVEX_GZIP)
  add_custom_command(
    OUTPUT ${man_gz}
    COMMAND ${CMAKE_COMMAND} -E copy ${man_source} ${PROJECT_BINARY_DIR}/man/quorvex.1
    COMMAND ${QUORVEX_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/quorvex.1
    DEPENDS ${man_source}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(quorvex_man ALL DEPENDS ${man_gz})
  install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${man_source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "Seed 13c7fdbd maintainers <maintainers@users.noreply.c-seed-13c7fdbd.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# quorvex_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The library dependencies are read from the program itself by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "hide a file inside a JPEG image and extract it again
Quorvex hides a file in the quantised DCT coefficients of a JPEG image and
writes a new JPEG image that looks like the original. The file is compressed
with LZMA and encrypted under a password before it is hidden; with the same
passwords Quorvex finds it again and extracts it. PNG, GIF and BMP images are
converted to JPEG first.
.
The package holds the desktop program and its command line (hide, extract,
check, capacity), which runs without a display.")
include(CPack)
