# add_node_addon(NAME SOURCES...): a Node-API addon built as a MODULE library
# named NAME.node. Node-API functions are never linked: the addon resolves
# them from the host process at load time, and -z defs proves that nothing
# else slipped through. Only the module entry points are visible.
find_path(NODE_API_INCLUDE_DIR node_api.h PATHS /usr/include/node /usr/local/include/node REQUIRED)

function(add_node_addon name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".node"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/addons)
  target_include_directories(${name} SYSTEM PRIVATE ${NODE_API_INCLUDE_DIR})
  target_link_options(${name} PRIVATE -Wl,-z,defs)
  if(SANITIZE)
    # The sanitizer runtime is preloaded into node when the addon tests run.
    target_link_options(${name} PRIVATE -Wl,-z,undefs)
  endif()
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  project_warnings(${name})
endfunction()
