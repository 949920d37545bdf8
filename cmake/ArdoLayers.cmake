# Include paths follow the link graph. Every header is included from the
# repository root ("crypto/sha1.h"), but no target sees the whole tree: each
# folder gets an include root of its own in the build tree,
#   build/include/<folder with _ for />/<folder> -> the source folder,
# and a library puts its folder's root on its users' include path. A file so
# includes only the headers of its own folder and of what its target links;
# an include that crosses a layer the wrong way fails to compile.

# ardo_folder_include_root(<out-var> [FOLDER <folder>]): the include root of a
# folder (default: the current one), made on first use.
function(ardo_folder_include_root out)
  cmake_parse_arguments(ARG "" "FOLDER" "" ${ARGN})
  if(ARG_FOLDER)
    set(folder "${ARG_FOLDER}")
  else()
    file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(NOT IS_DIRECTORY "${CMAKE_SOURCE_DIR}/${folder}")
    message(FATAL_ERROR "ardo_folder_include_root: no folder ${folder}")
  endif()
  string(REPLACE "/" "_" name "${folder}")
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  set(link "${root}/${folder}")
  if(NOT IS_SYMLINK "${link}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# ardo_folder_headers(<target> [FOLDER <folder>]): the target's sources and
# everything that links it include the folder's headers (default: the
# current folder).
function(ardo_folder_headers target)
  ardo_folder_include_root(root ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()

# ardo_require_package(<name> <find_package arguments> DEBIAN <package>): like
# find_package(... REQUIRED), with the Debian package to install in the
# message when it is missing.
# ardo_require_package(<prefix> PKG_CONFIG <module> DEBIAN <package>): the same
# through pkg-config: pkg_check_modules(<prefix> IMPORTED_TARGET GLOBAL <module>),
# whose target is PkgConfig::<prefix>.
macro(ardo_require_package name)
  cmake_parse_arguments(_ardo_require "" "DEBIAN;PKG_CONFIG" "" ${ARGN})
  set(_ardo_require_hint "(scripts/install-deps.sh installs what scripts/debian-packages.txt lists)")
  if(_ardo_require_PKG_CONFIG)
    find_package(PkgConfig QUIET)
    if(NOT PKG_CONFIG_FOUND)
      message(FATAL_ERROR "pkg-config not found, needed to find ${name}: install the Debian "
                          "packages pkg-config and ${_ardo_require_DEBIAN} ${_ardo_require_hint}")
    endif()
    pkg_check_modules(${name} QUIET IMPORTED_TARGET GLOBAL ${_ardo_require_PKG_CONFIG})
  else()
    find_package(${name} ${_ardo_require_UNPARSED_ARGUMENTS} QUIET)
  endif()
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "${name} not found: install the Debian package ${_ardo_require_DEBIAN} "
                        "${_ardo_require_hint}")
  endif()
endmacro()

# The system libraries that more than one folder builds on, required here, in
# the top directory, so that configure stops at the first missing one with its
# Debian package, and every folder below sees their targets (OpenSSL::Crypto,
# SQLite::SQLite3, PkgConfig::NSS).
ardo_require_package(OpenSSL 3 COMPONENTS Crypto DEBIAN libssl-dev)
ardo_require_package(SQLite3 DEBIAN libsqlite3-dev)
ardo_require_package(NSS PKG_CONFIG nss DEBIAN libnss3-dev)
