# CPack's DEB generator, one package per install component. Settings that
# depend on how a package is built (release or development, revision) are
# decided when cpack runs, in cpack_project_config.cmake.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ardo)
set(CPACK_PACKAGE_VENDOR "Ardo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ARDO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ARDO_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARDO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# First line: the summary; the rest: the extended description.
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ardo-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION web)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "password box and client certificates for payment pages
Ardo's two browser plug-ins keep security-sensitive work out of page script:
ArdoPassword, a native masked password box whose text the page never reads,
and ArdoCertificate, client certificates and keys in a key store of their own.
This package holds both plug-in bundles, ardo-browser (a small WebKitGTK
browser that hosts them) and ardo-host (a headless host driven by JSON lines).")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA "${ARDO_PACKAGING_DIR}/client/conffiles"
    "${ARDO_PACKAGING_DIR}/client/postinst" "${ARDO_PACKAGING_DIR}/client/postrm")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME ardo-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "site side of the Ardo plug-ins: logins and certificates
ardo-service issues salts, checks the password envelopes and digests that the
Ardo password plug-in makes, and enrols and verifies the client certificates of
the Ardo certificate plug-in. It runs as its own system user under systemd,
with its store in /var/lib/ardo-service.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    "${ARDO_PACKAGING_DIR}/service/conffiles"
    "${ARDO_PACKAGING_DIR}/service/postinst"
    "${ARDO_PACKAGING_DIR}/service/prerm"
    "${ARDO_PACKAGING_DIR}/service/postrm")

# Read again by cpack_project_config.cmake and cpack_pre_build.cmake.
set(CPACK_ARDO_USES_DEVELOPMENT_KEYS ${ARDO_PACKAGE_USES_DEVELOPMENT_KEYS})
set(CPACK_ARDO_PACKAGING_DIR "${ARDO_PACKAGING_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${ARDO_PACKAGING_DIR}/cpack_project_config.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${ARDO_PACKAGING_DIR}/cpack_pre_build.cmake")

include(CPack)
