# The list of protocols, src/foundation/protocol_list.def, names each protocol's dissector header.
# The preprocessor cannot turn a list into #include lines, so CMake writes them into two headers
# of the build tree: the parser_context.h beside the header of every QARVO_PROTOCOL line (for
# DissectorContext, layer flow_state) and the dissector header of every line (for the built-in
# registration, layer dissectors). An edit of the list runs CMake again. A header or per-flow
# state the list names but the tree lacks becomes an #error naming it, until the file is there.
set(QARVO_PROTOCOL_LIST ${PROJECT_SOURCE_DIR}/src/foundation/protocol_list.def)
set(QARVO_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include)

# qarvo_include_line(out header what): "#include" of a header under src/, or an #error.
function(qarvo_include_line out header what)
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
    set(${out} "#include \"${header}\"" PARENT_SCOPE)
  else()
    set(${out} "#error \"protocol_list.def: ${what}, but src/${header} does not exist\"" PARENT_SCOPE)
    file(GLOB appears CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${header})  # CMake runs again once it does
  endif()
endfunction()

function(qarvo_generate_protocol_includes)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QARVO_PROTOCOL_LIST})
  file(STRINGS ${QARVO_PROTOCOL_LIST} entries REGEX "^[ \t]*QARVO_PROTOCOL(_SHARING)?\\(")
  set(contexts "")
  set(dissectors "")
  foreach(entry IN LISTS entries)
    # The last two arguments: the namespace and the dissector header.
    if(NOT entry MATCHES ",[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,[ \t]*\"([^\"]+)\"[ \t]*\\)[ \t]*$")
      message(FATAL_ERROR "${QARVO_PROTOCOL_LIST}: no namespace and header at the end of: ${entry}")
    endif()
    set(namespace ${CMAKE_MATCH_1})
    set(header ${CMAKE_MATCH_2})
    qarvo_include_line(line ${header} "the line of ${namespace} names its dissector header ${header}")
    list(APPEND dissectors "${line}")
    if(entry MATCHES "^[ \t]*QARVO_PROTOCOL\\(")
      get_filename_component(directory ${header} DIRECTORY)
      qarvo_include_line(line ${directory}/parser_context.h
                         "the line of ${namespace} has a per-flow state of its own (else QARVO_PROTOCOL_SHARING)")
      list(APPEND contexts "${line}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dissectors)
  list(LENGTH entries count)

  set(banner "#pragma once\n\n// Written by CMake from src/foundation/protocol_list.def.\n\n")
  list(JOIN contexts "\n" context_lines)
  file(CONFIGURE OUTPUT ${QARVO_GENERATED_INCLUDE}/protocol_list/parser_contexts.h @ONLY CONTENT
       "${banner}#include <cstddef>\n\n${context_lines}\n\nnamespace qarvo3::protocol_list_checks {\n\
inline constexpr std::size_t kLinesReadByCMake = ${count};\n}  // namespace qarvo3::protocol_list_checks\n")
  list(JOIN dissectors "\n" dissector_lines)
  file(CONFIGURE OUTPUT ${QARVO_GENERATED_INCLUDE}/protocol_list/dissector_headers.h @ONLY CONTENT
       "${banner}${dissector_lines}\n")
  qarvo_check_layers(protocol_list ${QARVO_GENERATED_INCLUDE}/protocol_list/parser_contexts.h
                     ${QARVO_GENERATED_INCLUDE}/protocol_list/dissector_headers.h)
endfunction()
