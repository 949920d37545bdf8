# Warnings are errors everywhere; sanitizers on request.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wshadow -Wcast-qual -Wformat=2
                    -Wimplicit-fallthrough $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)

# Line tables only (-g1): backtraces, sanitizer reports and valgrind keep every
# function, file and line; a debugger sees no variables. A quarter less compile
# time, for trees nobody steps through (CI's).
option(ARDO_LINE_TABLES_ONLY "debug information of line tables only" OFF)
if(ARDO_LINE_TABLES_ONLY)
  add_compile_options(-g1)
endif()

if(ARDO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# With the fuzz targets, every library is compiled for libFuzzer's coverage
# feedback, so a target is guided by the code it drives; the same tree also
# runs the test suite (.ci/run's sanitizer tree).
if(ARDO_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A bundle is a shared library with no undefined symbols of its own and
# exactly one exported entry point.
set(ARDO_BUNDLE_EXPORTS "${CMAKE_SOURCE_DIR}/host/abi/bundle_exports.map")
function(ardo_add_bundle name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY "${ARDO_PLUGIN_OUTPUT_DIR}")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${ARDO_BUNDLE_EXPORTS}")
  if(NOT ARDO_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION "${ARDO_PLUGIN_SUBDIR}" COMPONENT client)
endfunction()
