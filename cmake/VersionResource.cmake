# atualizar_version_resource(target "description"): on Windows, gives the program a version
# resource with the project's version (read back by the project's own PE reader). Nothing
# elsewhere.
function(atualizar_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  string(REPLACE "." ";" _parts "${PROJECT_VERSION}.0.0.0")
  list(GET _parts 0 _v1)
  list(GET _parts 1 _v2)
  list(GET _parts 2 _v3)
  list(GET _parts 3 _v4)
  set(_name ${target})
  set(_description "${description}")
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionResource.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
