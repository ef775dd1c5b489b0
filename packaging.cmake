# `cpack -G DEB` in the build folder makes a Debian package of what
# `cmake --install` puts in place: the program and its desktop entry.
set(CPACK_PACKAGE_NAME orvessa)
set(CPACK_PACKAGE_VENDOR "Orvessa")
set(CPACK_PACKAGE_CONTACT "Orvessa developers <dev@orvessa.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "folder inventory writer, as a text report or a web page")
# The long description that follows the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvessa writes, folder by folder, each folder's path, its subfolders, its
files with their sizes and modification dates if asked, and its totals, as
a text report or an HTML page. The user ticks which details the inventory
holds, picks a folder and a target file, and follows the run on a progress
bar.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvessa)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The runtime dependencies (the wx GTK 3 libraries and what they need) are
# read off the built program by dpkg-shlibdeps, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's own texts (in its dialogs) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wx3.2-i18n)
include(CPack)
