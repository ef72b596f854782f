# library_unity_batches(TARGET [ALONE file names...] [TOGETHER file names...]): a target's sources
# compiled a few to a unit: the files of each directory, in name order, eight to a unit. Headers and
# the inline code they instantiate are then parsed and optimised once per unit instead of once per
# file, and a unit never mixes directories, so what one file declares does not reach another
# subsystem's code. Files named after ALONE (a file-local name of theirs clashes with one of a
# neighbour) compile on their own. Files named after TOGETHER (of one directory) share the unit of
# the first of them and count as that one file: a file split in parts whose unit the compiler's
# inlining limits weigh as one, so that the split moves no other file to another unit.
# -DLIBRARY_UNITY_BUILD=OFF compiles every file on its own.
option(LIBRARY_UNITY_BUILD "Compile the libraries' sources a few to a unit" ON)
function(library_unity_batches target)
  if(NOT LIBRARY_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALONE;TOGETHER")
  get_target_property(sources ${target} SOURCES)
  set(seen_dirs)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    get_filename_component(dir ${source} DIRECTORY)
    if(name IN_LIST arg_ALONE OR NOT name MATCHES "\\.cpp$")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${dir}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    if(name IN_LIST arg_TOGETHER AND DEFINED together_${key})
      set(group ${together_${key}})
    else()
      math(EXPR batch "${count_${key}} / 8")
      math(EXPR count_${key} "${count_${key}} + 1")
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
      string(MAKE_C_IDENTIFIER "${relative}_${batch}" group)
      if(name IN_LIST arg_TOGETHER)
        set(together_${key} ${group})
      endif()
    endif()
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
