# `cpack -G DEB` in the build folder makes a Debian package of what
# `cmake --install` puts in place: the program and its desktop entry.
set(CPACK_PACKAGE_NAME orvessa)
set(CPACK_PACKAGE_VENDOR "Orvessa")
set(CPACK_PACKAGE_CONTACT "Orvessa developers <dev@orvessa.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Folder inventory writer: a folder's files and subfolders as a text or HTML report")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvessa)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The runtime dependencies (the wx GTK 3 libraries and what they need) are
# read off the built program by dpkg-shlibdeps, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
