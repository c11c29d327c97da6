# qarvo_layer_of(path out): the layer a path relative to the project root belongs to (the first
# in QARVO_LAYERS whose globs match it), or "" when it is in none. Shared by the configure step
# and the include check.
function(qarvo_layer_of path out)
  foreach(layer IN LISTS QARVO_LAYERS)
    foreach(regex IN LISTS QARVO_LAYER_${layer}_REGEXES)
      if(path MATCHES "${regex}")
        set(${out} ${layer} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# qarvo_project_path(file out): the path the layers name an absolute, resolved file by: below the
# generated include root "<generated>/" and the rest, otherwise relative to the project root.
function(qarvo_project_path file out)
  file(RELATIVE_PATH below_generated ${QARVO_GENERATED_INCLUDE} ${file})
  if(NOT below_generated MATCHES "^\\.\\./")
    set(${out} "<generated>/${below_generated}" PARENT_SCOPE)
  else()
    file(RELATIVE_PATH relative ${QARVO_ROOT} ${file})
    set(${out} ${relative} PARENT_SCOPE)
  endif()
endfunction()
