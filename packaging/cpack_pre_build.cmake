# Run by cpack once the files are staged: writes each package's Debian
# changelog for the version being built, compressed as Debian wants it.

string(TIMESTAMP _ardo_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_ardo_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(_ardo_note "  * Built from the Ardo source tree.")
if(ARDO_PACKAGE_DEVELOPMENT)
  set(_ardo_note "  * Development build: test-only keys and root, never to be deployed.")
endif()

foreach(_ardo_component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER "${_ardo_component}" _ardo_upper)
  set(_ardo_package "${CPACK_DEBIAN_${_ardo_upper}_PACKAGE_NAME}")
  set(_ardo_doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${_ardo_component}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${_ardo_package}")
  if(NOT IS_DIRECTORY "${_ardo_doc}")
    message(FATAL_ERROR "cpack_pre_build: no staged ${_ardo_doc}")
  endif()
  file(WRITE "${_ardo_doc}/changelog.Debian"
       "${_ardo_package} (${_ardo_version}) unstable; urgency=medium\n\n${_ardo_note}\n\n"
       " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_ardo_date}\n")
  execute_process(COMMAND gzip -9 -n -f "${_ardo_doc}/changelog.Debian" RESULT_VARIABLE _ardo_result)
  if(NOT _ardo_result EQUAL 0)
    message(FATAL_ERROR "cpack_pre_build: gzip failed for ${_ardo_package}")
  endif()
endforeach()
