# The Hyperscan databases built into the library. Compiling them at start-up is most of what
# creating the first worker costs, so a program linked from the library's own objects compiles
# them at build time and writes them, serialized, into a generated source file. At run time a
# database is taken from there only when everything it was compiled from is the same, the
# processor included; otherwise it is compiled as before.
option(QARVO_BUILT_IN_DATABASES "Compile the default Hyperscan databases at build time" ON)
if(CMAKE_CROSSCOMPILING)
  set(QARVO_BUILT_IN_DATABASES OFF)  # the program that compiles them must run on the build machine
endif()

# qarvo_built_in_databases(objects layers out): defines the OBJECT library of the built-in
# databases and sets `out` to its objects.
function(qarvo_built_in_databases objects layers out)
  set(dir ${PROJECT_SOURCE_DIR}/src/hyperscan/generator)
  if(QARVO_BUILT_IN_DATABASES)
    add_executable(qarvo_write_built_in_databases ${dir}/write_built_in_databases.cpp
                   ${dir}/no_built_in_databases.cpp ${objects})
    target_link_libraries(qarvo_write_built_in_databases PRIVATE ${layers} qarvo_warnings)
    set(generated ${PROJECT_BINARY_DIR}/generated/built_in_databases.cpp)
    add_custom_command(OUTPUT ${generated}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
                       COMMAND qarvo_write_built_in_databases ${generated}
                       DEPENDS qarvo_write_built_in_databases
                       COMMENT "Compiling the built-in Hyperscan databases" VERBATIM)
    add_library(qarvo_built_in_databases OBJECT ${generated})
  else()
    add_library(qarvo_built_in_databases OBJECT ${dir}/no_built_in_databases.cpp)
  endif()
  target_link_libraries(qarvo_built_in_databases PRIVATE qarvo_layer_hyperscan)
  set(${out} $<TARGET_OBJECTS:qarvo_built_in_databases> PARENT_SCOPE)
endfunction()
