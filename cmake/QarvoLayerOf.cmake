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
