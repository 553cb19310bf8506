# Embeds WGSL files as texts: one generated C++ source per shader tree (the folder and its
# sub-folders, one per concern), with a lookup by file name.
#   velmoran_embed_wgsl(<target> NAMESPACE <ns> DIR <folder> [GENERATED <files...>])
# GENERATED names WGSL files written by other build steps (custom-command outputs); they join
# the tree under their file names.
# The generated source defines  std::string_view <ns>::shaderSource(std::string_view fileName)
# returning the file's text, or an empty view for an unknown name, and
# std::string_view <ns>::shaderNameAt(std::size_t index), the names in order (empty past the last).
# The generated header declaring both is included as "<folder>/<ns>.h", <folder> being DIR's path
# from the project root (e.g. "solver/shaders/FlowShaders.h"); the target and its users see it.
function(velmoran_embed_wgsl target)
  cmake_parse_arguments(ARG "" "NAMESPACE;DIR" "GENERATED" ${ARGN})
  file(GLOB_RECURSE wgsl CONFIGURE_DEPENDS ${ARG_DIR}/*.wgsl)
  list(SORT wgsl)
  list(APPEND wgsl ${ARG_GENERATED})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_wgsl.cpp)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${ARG_DIR})
  set(include_root ${PROJECT_BINARY_DIR}/generated_include)
  set(header_name ${folder}/${ARG_NAMESPACE}.h)
  set(header ${include_root}/${header_name})
  add_custom_command(OUTPUT ${out} ${header}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DHEADER=${header} -DHEADER_NAME=${header_name}
            -DNS=${ARG_NAMESPACE} "-DFILES=${wgsl}" -P ${PROJECT_SOURCE_DIR}/tools/embed_wgsl.cmake
    DEPENDS ${wgsl} ${PROJECT_SOURCE_DIR}/tools/embed_wgsl.cmake
    COMMENT "Embedding WGSL sources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out} ${header})
  target_include_directories(${target} PUBLIC ${include_root})
  # The folder test resolves includes of the generated headers by these names.
  set_property(GLOBAL APPEND PROPERTY VELMORAN_GENERATED_HEADERS ${header_name})
endfunction()
