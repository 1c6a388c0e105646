# `cpack` (or `cmake --build BUILD --target package`): a Debian package of the
# installed files below /usr. Dependencies come from dpkg-shlibdeps; there are
# no maintainer scripts (the desktop and icon caches update by dpkg triggers).

set(ORVANE_PACKAGE_MAINTAINER "Orvane <dev@orvane.invalid>" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk-space cleanup assistant for developers' machines")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orvane_1.0.1_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvane.app)
# Linked libraries (SQLite, ICU, libmicrohttpd for `orvane serve`, Brotli,
# zlib) become dependencies with their minimal versions through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded with dlopen on the first request (net/http.cpp), so dpkg-shlibdeps
# cannot see it. 7.85 brought CURLOPT_PROTOCOLS_STR. libarchive (archive
# listings in Downloads) is linked; named here too so the dependency holds
# in builds without dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libarchive13")
# The page names Noto Sans Arabic, Devanagari and CJK before the general faces.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above is the description's first line; this is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane scans known places under the home folder (downloads, AI coding tools'
backups, project build output, caches, Docker data), classifies the findings
by fixed rules and proposes a cleanup plan. Executing it moves the selected
items into a quarantine folder from which each can be restored; they are
deleted for good only when the user asks (Delete permanently, orvane purge) or,
if automatic care is turned on, once their retention period has passed. A window, a local web page and a command line offer the same
commands.")

include(CPack)
