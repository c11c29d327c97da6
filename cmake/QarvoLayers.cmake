# The library's layers, from the bottom up. Each layer is an INTERFACE target qarvo_layer_<name>
# that links the layers it builds on and the libraries its own files include; every OBJECT
# library of a directory links the target of the layer its directory belongs to. At build time
# every file is checked: a quoted include must stay in its own layer or one below it, and an
# angle include of a known library's header needs that library among its own layer's LIBS.
#
# qarvo_layer(name FILES <globs relative to the project root> [USES layers...] [LIBS targets...])
#   Globs: "*" stays within one directory, "**" spans directories. A file belongs to the first
#   layer (in this order) whose glob it matches. A header CMake writes into the build tree's
#   include root (QARVO_GENERATED_INCLUDE) is named "<generated>/" and its path below that root.

# Headers of the libraries the check knows, as regular expressions over the include text.
# The first match names the library (Boost.Iostreams before the header-only Boost).
set(QARVO_EXTERNAL_LIBRARIES
  "fmt::fmt=^fmt/"
  "PkgConfig::HS=^hs/|^hs\\.h$"
  "htp::htp=^htp/"
  "PkgConfig::NGHTTP2=^nghttp2/"
  "ZLIB::ZLIB=^zlib\\.h$"
  "Boost::iostreams=^boost/iostreams/"
  "Boost::headers=^boost/"
  "PkgConfig::PCAP=^pcap")

set(QARVO_LAYERS "")

function(qarvo_glob_to_regex glob out)
  string(REGEX REPLACE "([.+?^$()|\\[\\]{}])" "\\\\\\1" regex "${glob}")
  string(REPLACE "**" "@ANY@" regex "${regex}")
  string(REPLACE "*" "[^/]*" regex "${regex}")
  string(REPLACE "@ANY@" ".*" regex "${regex}")
  set(${out} "^${regex}$" PARENT_SCOPE)
endfunction()

function(qarvo_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;USES;LIBS")
  set(regexes "")
  foreach(glob IN LISTS arg_FILES)
    qarvo_glob_to_regex("${glob}" regex)
    list(APPEND regexes "${regex}")
  endforeach()
  # Everything below: the layers named and all they build on.
  set(below ${arg_USES})
  foreach(used IN LISTS arg_USES)
    if(NOT used IN_LIST QARVO_LAYERS)
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not a layer below it")
    endif()
    list(APPEND below ${QARVO_LAYER_${used}_BELOW})
  endforeach()
  list(REMOVE_DUPLICATES below)

  add_library(qarvo_layer_${name} INTERFACE)
  target_link_libraries(qarvo_layer_${name} INTERFACE qarvo_common ${arg_LIBS})
  foreach(used IN LISTS arg_USES)
    target_link_libraries(qarvo_layer_${name} INTERFACE qarvo_layer_${used})
  endforeach()

  set(QARVO_LAYER_${name}_REGEXES "${regexes}" PARENT_SCOPE)
  set(QARVO_LAYER_${name}_BELOW "${below}" PARENT_SCOPE)
  set(QARVO_LAYER_${name}_LIBS "${arg_LIBS}" PARENT_SCOPE)
  list(APPEND QARVO_LAYERS ${name})
  set(QARVO_LAYERS "${QARVO_LAYERS}" PARENT_SCOPE)
endfunction()

# The include roots every layer compiles with; which of their files a layer may use is checked.
add_library(qarvo_common INTERFACE)
target_include_directories(qarvo_common INTERFACE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${QARVO_GENERATED_INCLUDE})

qarvo_layer(foundation    FILES include/* src/foundation/* LIBS fmt::fmt)
qarvo_layer(hyperscan     FILES src/hyperscan/* USES foundation LIBS fmt::fmt PkgConfig::HS)
qarvo_layer(stream_parser FILES src/stream_parser/* USES foundation LIBS fmt::fmt)
qarvo_layer(services      FILES src/services/* USES foundation)
# The HTTP/2 header decoder (nghttp2) and the body decompressor (zlib, Boost.Iostreams) live here.
qarvo_layer(http_parsers  FILES http_parsers/src/* USES foundation
            LIBS fmt::fmt Boost::headers htp::htp PkgConfig::NGHTTP2 Boost::iostreams ZLIB::ZLIB)
# The per-flow state of every dissector: the classifier stores it inline in each flow. The line
# dissectors share one side's state; a DNS flow keeps decoded records. The includes of the listed
# protocols' states and dissector headers are written from the protocol list.
qarvo_layer(flow_state    FILES src/dissectors/*/parser_context.h src/dissectors/dissect_utils/line_side.h
                                src/dissectors/dns/records.h <generated>/protocol_list/parser_contexts.h
            USES stream_parser http_parsers LIBS Boost::headers)
qarvo_layer(classifier    FILES src/classifier/* src/prefilter/* USES hyperscan services flow_state
            LIBS fmt::fmt Boost::headers)
qarvo_layer(dissectors    FILES src/dissectors/** <generated>/protocol_list/dissector_headers.h
            USES classifier LIBS fmt::fmt Boost::headers)
qarvo_layer(engine        FILES src/* USES dissectors LIBS fmt::fmt Boost::headers Threads::Threads)
qarvo_layer(api           FILES src/api/* USES engine)
if(QARVO_HAVE_HTP_MAX_TX)
  target_compile_definitions(qarvo_layer_http_parsers INTERFACE QARVO_HAVE_HTP_MAX_TX=1)
endif()

# The rules the check reads, written once.
set(rules "set(QARVO_ROOT \"${PROJECT_SOURCE_DIR}\")\n")
string(APPEND rules "set(QARVO_INCLUDE_ROOTS \"include;src;.\")\n")
string(APPEND rules "set(QARVO_GENERATED_INCLUDE \"${QARVO_GENERATED_INCLUDE}\")\n")
string(APPEND rules "set(QARVO_LAYERS \"${QARVO_LAYERS}\")\n")
string(APPEND rules "set(QARVO_EXTERNAL_LIBRARIES [==[${QARVO_EXTERNAL_LIBRARIES}]==])\n")
foreach(layer IN LISTS QARVO_LAYERS)
  string(APPEND rules "set(QARVO_LAYER_${layer}_REGEXES [==[${QARVO_LAYER_${layer}_REGEXES}]==])\n")
  string(APPEND rules "set(QARVO_LAYER_${layer}_BELOW \"${QARVO_LAYER_${layer}_BELOW}\")\n")
  string(APPEND rules "set(QARVO_LAYER_${layer}_LIBS \"${QARVO_LAYER_${layer}_LIBS}\")\n")
endforeach()
set(QARVO_LAYER_RULES ${PROJECT_BINARY_DIR}/qarvo_layer_rules.cmake)
file(CONFIGURE OUTPUT ${QARVO_LAYER_RULES} CONTENT "${rules}" @ONLY)
add_custom_target(qarvo_layer_checks)

include(${CMAKE_CURRENT_LIST_DIR}/QarvoLayerOf.cmake)

# qarvo_check_layers(tag files...): checks the files' includes whenever one of them changes.
function(qarvo_check_layers tag)
  if(NOT ARGN)
    return()
  endif()
  set(stamp ${PROJECT_BINARY_DIR}/layer_checks/${tag}.stamp)
  set(list_file ${PROJECT_BINARY_DIR}/layer_checks/${tag}.files)
  list(JOIN ARGN "\n" lines)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n" @ONLY)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${QARVO_LAYER_RULES} -DFILES=${list_file} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${ARGN} ${list_file} ${QARVO_LAYER_RULES} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
            ${PROJECT_SOURCE_DIR}/cmake/QarvoLayerOf.cmake
    COMMENT "Checking the includes of ${tag}" VERBATIM)
  add_custom_target(qarvo_layer_check_${tag} DEPENDS ${stamp})
  add_dependencies(qarvo_layer_checks qarvo_layer_check_${tag})
endfunction()
