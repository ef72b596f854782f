# test_unity_groups(TARGET BASE_DIR [ALONE file names...]): the test sources of each directory
# under BASE_DIR compiled as one unit, so that the engine's headers, gtest and the templates they
# instantiate are compiled once per directory instead of once per test file. Files named after
# ALONE (they define a file-local name that another file of their directory defines too) and
# files directly in BASE_DIR compile on their own. -DTEST_UNITY_BUILD=OFF compiles every file
# on its own.
option(TEST_UNITY_BUILD "Compile the engine's tests as one unit per test directory" ON)
function(test_unity_groups target base_dir)
  if(NOT TEST_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ALONE")
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    file(RELATIVE_PATH relative ${base_dir} ${source})
    get_filename_component(group ${relative} DIRECTORY)
    if(group STREQUAL "" OR name IN_LIST arg_ALONE)
      continue()
    endif()
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# test_build_options(TARGET): how a test executable's own code is compiled. That code drives the
# libraries it links, which keep their own optimisation; at -Og (the optimisations that keep code
# debuggable) it compiles in about two thirds of the time -O2 takes, or less. gtest and gmock,
# which every test unit includes, are precompiled once per target.
function(test_build_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()
