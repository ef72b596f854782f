# One libFuzzer executable per <name>_fuzz.cpp in the calling directory, named
# <prefix>-fuzz-<name> (underscores become dashes) and linked against `library`, the program's
# code compiled with coverage instrumentation.
function(add_fuzz_targets prefix library)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(fuzz_source ${fuzz_sources})
    get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" fuzz_name ${fuzz_name})
    string(REPLACE "_" "-" fuzz_name ${fuzz_name})
    set(target ${prefix}-fuzz-${fuzz_name})
    add_executable(${target} ${fuzz_source})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE ${library})
  endforeach()
endfunction()
