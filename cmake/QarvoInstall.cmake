# What `cmake --install` puts in the prefix: the shared library with its soname links, the
# public header, the HTTP parser headers with every header of the library they include (all
# under include/qarvo3/, at the paths they include each other by), a pkg-config file, a CMake
# package giving qarvo3::qarvo3, and qarvo-pcap.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QARVO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qarvo3)

# The project headers a list of headers includes, directly or not, relative to the project root.
function(qarvo_included_headers out)
  set(pending ${ARGN})
  set(found "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      foreach(root include src .)
        if(EXISTS ${PROJECT_SOURCE_DIR}/${root}/${included})
          file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${root}/${included})
          list(APPEND pending ${relative})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Installs a project header at the path it is included by.
function(qarvo_install_header header)
  string(REGEX REPLACE "^(include|src)/" "" path ${header})
  get_filename_component(directory ${path} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${QARVO_INSTALL_INCLUDEDIR}/${directory}
          COMPONENT development)
endfunction()

function(qarvo_install)
  target_include_directories(qarvo3 INTERFACE $<INSTALL_INTERFACE:${QARVO_INSTALL_INCLUDEDIR}>)
  install(TARGETS qarvo3 EXPORT qarvo3Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)

  file(GLOB parser_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/http_parsers/src/*.h)
  qarvo_included_headers(headers include/qarvo3.h ${parser_headers})
  foreach(header IN LISTS headers)
    qarvo_install_header(${header})
  endforeach()

  # Paths relative to the file's own place, so that an install with --prefix finds itself.
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
    message(FATAL_ERROR "qarvo3.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
  endif()
  file(RELATIVE_PATH QARVO_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" QARVO_PC_TO_PREFIX ${QARVO_PC_TO_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qarvo3.pc.in ${PROJECT_BINARY_DIR}/qarvo3.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qarvo3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)

  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qarvo3)
  install(EXPORT qarvo3Targets NAMESPACE qarvo3:: DESTINATION ${package_dir} COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qarvo3Config.cmake.in
                                ${PROJECT_BINARY_DIR}/qarvo3Config.cmake INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/qarvo3ConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/qarvo3Config.cmake ${PROJECT_BINARY_DIR}/qarvo3ConfigVersion.cmake
          DESTINATION ${package_dir} COMPONENT development)

  if(TARGET qarvo-pcap)
    set_target_properties(qarvo-pcap PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS qarvo-pcap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endfunction()
