# Embeds WGSL files as texts: one generated C++ source per shader tree (the folder and its
# sub-folders, one per concern), with a lookup by file name.
#   velmoran_embed_wgsl(<target> NAMESPACE <ns> DIR <folder> [GENERATED <files...>])
# GENERATED names WGSL files written by other build steps (custom-command outputs); they join
# the tree under their file names.
# The generated source defines  std::string_view <ns>::shaderSource(std::string_view fileName)
# returning the file's text, or an empty view for an unknown name, and
# std::string_view <ns>::shaderNameAt(std::size_t index), the names in order (empty past the last).
function(velmoran_embed_wgsl target)
  cmake_parse_arguments(ARG "" "NAMESPACE;DIR" "GENERATED" ${ARGN})
  file(GLOB_RECURSE wgsl CONFIGURE_DEPENDS ${ARG_DIR}/*.wgsl)
  list(SORT wgsl)
  list(APPEND wgsl ${ARG_GENERATED})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_wgsl.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ARG_NAMESPACE} "-DFILES=${wgsl}"
            -P ${PROJECT_SOURCE_DIR}/tools/embed_wgsl.cmake
    DEPENDS ${wgsl} ${PROJECT_SOURCE_DIR}/tools/embed_wgsl.cmake
    COMMENT "Embedding WGSL sources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
