# The machine and the game's libraries stand on the standard library alone: their link
# interface may name only each other. Checked at configure time, so a change that links
# them to SDL, FreeType or any other library fails the build at once.
set(NOKNOK_PURE_LIBRARIES noknok_machine noknok_pictures noknok_game noknok_records noknok_app
    noknok_launcher)

function(noknok_check_pure target)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES)
    get_target_property(items ${target} ${property})
    if(NOT items)
      continue()
    endif()
    foreach(item IN LISTS items)
      if(property MATCHES "LINK" AND NOT item IN_LIST NOKNOK_PURE_LIBRARIES)
        message(FATAL_ERROR "${target} links ${item}: the machine and the game link nothing else")
      endif()
      if(property STREQUAL "INCLUDE_DIRECTORIES" AND NOT item MATCHES "^(${CMAKE_SOURCE_DIR}/src|${CMAKE_BINARY_DIR}/generated)$")
        message(FATAL_ERROR "${target} includes from ${item}: the machine and the game see only src/")
      endif()
    endforeach()
  endforeach()
endfunction()

foreach(target IN LISTS NOKNOK_PURE_LIBRARIES)
  noknok_check_pure(${target})
endforeach()
