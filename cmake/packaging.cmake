# The manual page, installed compressed as Debian keeps them, and the Debian
# package of everything installed: cpack -G DEB in the build folder makes
# tovren_<version>_<arch>.deb.

find_program(GZIP gzip REQUIRED)
set(tovren_manual ${CMAKE_BINARY_DIR}/tovren.1.gz)
add_custom_command(OUTPUT ${tovren_manual}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/res/tovren.1 > ${tovren_manual}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/tovren.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(tovren_manual ALL DEPENDS ${tovren_manual})
install(FILES ${tovren_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian asks of every package's documentation folder: the copyright
# and a changelog, compressed.
set(tovren_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${tovren_changelog}
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/res/package/changelog > ${tovren_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/package/changelog
  VERBATIM)
add_custom_target(tovren_changelog ALL DEPENDS ${tovren_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/res/package/copyright ${tovren_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovren)
# The executable carries its libraries inside itself on purpose: one file
# for every Linux desktop.
install(FILES ${PROJECT_SOURCE_DIR}/res/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tovren)

set(CPACK_PACKAGE_NAME tovren)
set(CPACK_PACKAGE_VENDOR "tovren")
set(CPACK_PACKAGE_CONTACT "tovren developers <developers@tovren.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "map release 2012.08 installer for Kestrin navigation devices")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Installs the map release 2012.08 (release 120831) carried inside the\n"
    "program on the one connected Kestrin navigation device, and shows the\n"
    "run in a window, a terminal or plain lines.")
list(JOIN CPACK_DEBIAN_PACKAGE_DESCRIPTION "" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Only the C library is needed where it runs (and any library the build
# found no static archive of; never ISA-L, whose archive cmake/isal.cmake
# builds where the distribution has none).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
