# Read by cpack before it builds the packages (cpack -D NAME=VALUE sets these):
#   ARDO_PACKAGE_DEVELOPMENT=ON   allow the public development keys or root, and
#                                 name the packages development builds
#   CPACK_DEBIAN_PACKAGE_RELEASE  the Debian revision (default 1)
#
# Bundles built with the development keys or root are not fit for users: the
# private keys are in the source tree. Such a build is never packaged as a
# release; asked for explicitly, it is packaged under a version and a
# description that say what it is.

if(CPACK_ARDO_USES_DEVELOPMENT_KEYS)
  if(NOT ARDO_PACKAGE_DEVELOPMENT)
    message(FATAL_ERROR
      "This build's bundles carry the development RSA keys or root of tests/fixtures, "
      "whose private keys are public: they cannot be packaged as a release. Configure "
      "ARDO_RSA_KEY_FILE and ARDO_ROOT_CA_FILE with the site's own files, or build "
      "development packages (scripts/package.sh --development).")
  endif()
endif()

if(ARDO_PACKAGE_DEVELOPMENT)
  # "~" sorts before anything: a release of the same version replaces it.
  set(CPACK_PACKAGE_VERSION "${CPACK_PACKAGE_VERSION}~development")
  set(_ardo_warning "This is a DEVELOPMENT build, for tests only: it was built with the
public development keys and root of the Ardo source tree, whose private keys
anyone can read. Never install it where real users log in or enrol.
.")
  foreach(_ardo_component CLIENT SERVICE)
    set(_ardo_description "${CPACK_DEBIAN_${_ardo_component}_DESCRIPTION}")
    string(FIND "${_ardo_description}" "\n" _ardo_end_of_summary)
    string(SUBSTRING "${_ardo_description}" 0 ${_ardo_end_of_summary} _ardo_summary)
    math(EXPR _ardo_start_of_body "${_ardo_end_of_summary} + 1")
    string(SUBSTRING "${_ardo_description}" ${_ardo_start_of_body} -1 _ardo_body)
    set(CPACK_DEBIAN_${_ardo_component}_DESCRIPTION
        "${_ardo_summary} (DEVELOPMENT build)\n${_ardo_warning}\n${_ardo_body}")
  endforeach()
endif()
