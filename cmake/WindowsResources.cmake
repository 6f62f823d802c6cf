# The Windows resources of a program: version information, the application
# manifest and, optionally, an icon group, compiled by windres into TARGET.
#
#   ostrend_windows_resources(TARGET DESCRIPTION text MANIFEST file.manifest
#                             [ICON file.ico ICON_ID number ICON_HEADER header])
#
# The manifest is configured (@OSTREND_FILE_VERSION@ is the project's
# version in four parts); the icon is compiled under ICON_ID, which
# ICON_HEADER (a path from the source tree's top) may name for the program.
function(ostrend_windows_resources TARGET)
  cmake_parse_arguments(R "" "DESCRIPTION;MANIFEST;ICON;ICON_ID;ICON_HEADER" "" ${ARGN})
  set(major ${PROJECT_VERSION_MAJOR})
  set(minor ${PROJECT_VERSION_MINOR})
  foreach(part major minor)
    if("${${part}}" STREQUAL "")
      set(${part} 0)
    endif()
  endforeach()
  set(OSTREND_FILE_VERSION "${major}.${minor}.0.0")
  set(OSTREND_VERSION_COMMAS "${major},${minor},0,0")
  set(OSTREND_DESCRIPTION "${R_DESCRIPTION}")
  set(OSTREND_PROGRAM "${TARGET}")
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}-resources)
  configure_file(${R_MANIFEST} ${folder}/${TARGET}.manifest @ONLY)
  set(OSTREND_MANIFEST_FILE ${folder}/${TARGET}.manifest)
  set(OSTREND_ICON_LINES "")
  if(R_ICON)
    set(OSTREND_ICON_LINES "#include \"${R_ICON_HEADER}\"\n${R_ICON_ID} ICON \"${R_ICON}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${folder}/${TARGET}.rc @ONLY)
  target_sources(${TARGET} PRIVATE ${folder}/${TARGET}.rc)
  set_property(SOURCE ${folder}/${TARGET}.rc APPEND PROPERTY OBJECT_DEPENDS ${folder}/${TARGET}.manifest ${R_ICON})
  target_include_directories(${TARGET} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
