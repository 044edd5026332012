# The Debian package (scripts/package): what `cmake --install` puts under /usr,
# with its dependencies computed by dpkg-shlibdeps from the shared libraries
# the programs link, so none is listed by hand.
set(VERMANTO_MAINTAINER "vermanto developers <vermanto@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vermanto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VERMANTO_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VERMANTO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library, so dpkg-shlibdeps cannot see it: the windows are laid out for
# this typeface.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup tool driven by one plain-text script")
# The extended description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Office operators keep one script, VERMANTO.TXT, that names what to zip, where
to write each archive, where to copy it and which dated folders to fill. One
button backs up, another restores chosen files without overwriting any. The
user interface is in Italian. vermanto-esegui runs the same backup without a
window, from cron or the included systemd user timer.")
include(CPack)
