if(ARDO_BUILD_TESTS)
  enable_testing()
  ardo_require_package(GTest DEBIAN "libgtest-dev libgmock-dev")
  include(GoogleTest)
endif()

# ardo_add_test(name SOURCES a_test.cpp ... LIBS lib ... [LABELS label ...]
#               [BUNDLES bundle ...])
# One GoogleTest binary; every test case becomes a CTest test. BUNDLES: the
# plug-in bundles it loads, built first; ARDO_PLUGIN_OUTPUT_DIR names their folder.
function(ardo_add_test name)
  if(NOT ARDO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;BUNDLES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A test's own sources are compiled without optimisation in every tree: the
  # code under test is in the libraries it links, built as configured, and a
  # test body's assertions cost the optimiser more than anything else the
  # build compiles.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A test sees its own folder's headers and those of what it links.
  ardo_folder_include_root(own_headers)
  target_include_directories(${name} PRIVATE "${own_headers}")
  target_compile_definitions(${name} PRIVATE
      ARDO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ARDO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_BUNDLES)
    target_compile_definitions(${name} PRIVATE ARDO_PLUGIN_OUTPUT_DIR="${ARDO_PLUGIN_OUTPUT_DIR}")
    add_dependencies(${name} ${ARG_BUNDLES})
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}")
endfunction()
