# Warnings live in one INTERFACE target; -Werror only when asked for.
add_library(qarvo_warnings INTERFACE)
target_compile_options(qarvo_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                       $<$<BOOL:${QARVO_WERROR}>:-Werror>)
# g++ 12 reports these from inside libstdc++ at -O2 and above where nothing is wrong: shown, not fatal.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(qarvo_warnings INTERFACE -Wno-error=restrict -Wno-error=array-bounds
                         -Wno-error=stringop-overflow -Wno-error=maybe-uninitialized)
endif()

if(QARVO_SANITIZE)
  add_compile_options(-fsanitize=${QARVO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QARVO_SANITIZE})
endif()
# libFuzzer needs coverage of the whole library, not only of the fuzz targets.
if(QARVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/QarvoProtocolList.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/QarvoLayers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/QarvoBuiltInDatabases.cmake)
qarvo_generate_protocol_includes()

# qarvo_add_library(name [TESTS_ONLY] sources...): one OBJECT library per layout directory,
# linking the layer its directory belongs to. Every such library goes into both the shared
# library and the static one the tests link; with TESTS_ONLY only into the static one, and only
# when tests or fuzz targets are built.
function(qarvo_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS_ONLY" "" "")
  set(property QARVO_OBJECT_LIBRARIES)
  if(arg_TESTS_ONLY)
    if(NOT QARVO_BUILD_TESTS AND NOT QARVO_FUZZ)
      return()
    endif()
    set(property QARVO_TEST_OBJECT_LIBRARIES)
  endif()
  file(RELATIVE_PATH directory ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/source.cpp)
  qarvo_layer_of(${directory} layer)
  if(NOT layer)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} belongs to no layer: add it in cmake/QarvoLayers.cmake")
  endif()
  add_library(${name} OBJECT ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC qarvo_layer_${layer} PRIVATE qarvo_warnings)
  add_dependencies(${name} qarvo_layer_checks)  # a wrong include is reported before it compiles
  set_property(GLOBAL APPEND PROPERTY ${property} ${name})
endfunction()

function(qarvo_finish_libraries)
  get_property(objects GLOBAL PROPERTY QARVO_OBJECT_LIBRARIES)
  set(object_files "")
  foreach(lib IN LISTS objects)
    list(APPEND object_files $<TARGET_OBJECTS:${lib}>)
  endforeach()

  set(layers "")
  foreach(layer IN LISTS QARVO_LAYERS)
    list(APPEND layers qarvo_layer_${layer})
  endforeach()
  # The per-flow state headers of dissector directories without sources are checked too.
  file(GLOB flow_state CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/dissectors/*/parser_context.h)
  qarvo_check_layers(flow_state ${flow_state})
  qarvo_built_in_databases("${object_files}" "${layers}" built_in_databases)

  # Internals for the tests and fuzz targets: everything, nothing hidden from them.
  if(QARVO_BUILD_TESTS OR QARVO_FUZZ)
    get_property(test_objects GLOBAL PROPERTY QARVO_TEST_OBJECT_LIBRARIES)
    set(test_object_files "")
    foreach(lib IN LISTS test_objects)
      list(APPEND test_object_files $<TARGET_OBJECTS:${lib}>)
    endforeach()
    add_library(qarvo_internal STATIC ${object_files} ${test_object_files} ${built_in_databases})
    target_link_libraries(qarvo_internal PUBLIC ${layers})
    add_dependencies(qarvo_internal qarvo_layer_checks)
  endif()

  add_library(qarvo3 SHARED ${object_files} ${built_in_databases})
  target_link_libraries(qarvo3 PRIVATE ${layers})
  add_dependencies(qarvo3 qarvo_layer_checks)
  target_include_directories(qarvo3 PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_options(qarvo3 PRIVATE
    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/api/exports.map"
    "LINKER:--exclude-libs,ALL")
  # Sanitizer runtimes leave symbols for the host to provide. (A plain if: the value may hold commas.)
  if(NOT QARVO_SANITIZE)
    target_link_options(qarvo3 PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(qarvo3 PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 3
                        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/src/api/exports.map)
  add_library(qarvo3::qarvo3 ALIAS qarvo3)
endfunction()

# qarvo_add_test(name sources... [THREADED test-names...]): a GoogleTest program over the
# library's internals. The tests named after THREADED (Suite.Case) run threads: they also get
# the label "threads", which the thread-sanitizer run selects, and the program joins the
# target qarvo_threaded_tests that builds everything that run needs.
function(qarvo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "THREADED")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE qarvo_internal qarvo_test_support qarvo_warnings
                        GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  if(arg_THREADED)
    qarvo_label_discovered_tests(${name} ${arg_THREADED})
    add_dependencies(qarvo_threaded_tests ${name})
  endif()
endfunction()

# The tests of a GoogleTest program are known only once it is built, so their label is set by
# a script CTest reads after the discovered list; a name that is not there is an error.
function(qarvo_label_discovered_tests name)
  set(discovered ${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake)
  list(JOIN ARGN " " tests)
  file(WRITE ${script} "if(EXISTS \"${discovered}\")\n"
                       "  file(READ \"${discovered}\" discovered)\n"
                       "  foreach(test ${tests})\n"
                       "    string(FIND \"\${discovered}\" \"add_test([=[\${test}]=]\" at)\n"
                       "    if(at EQUAL -1)\n"
                       "      message(FATAL_ERROR \"${name} has no test \${test} to label threads\")\n"
                       "    endif()\n"
                       "  endforeach()\n"
                       "  set_tests_properties(${tests} PROPERTIES LABELS \"unit;threads\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# qarvo_add_directory_library(name [TESTS_ONLY]): the OBJECT library of one layout directory,
# from its sources (TESTS_ONLY: see qarvo_add_library). Its sources and headers are checked
# against the layers.
function(qarvo_add_directory_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS_ONLY" "" "")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(options "")
  if(arg_TESTS_ONLY)
    set(options TESTS_ONLY)
  endif()
  if(sources)
    qarvo_add_library(${name} ${options} ${sources})
  endif()
  qarvo_check_layers(${name} ${sources} ${headers})
endfunction()

# Adds every direct subdirectory of the current one that has a CMakeLists.txt.
function(qarvo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
