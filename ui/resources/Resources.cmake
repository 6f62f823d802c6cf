# The images compiled into the window code: every <id>.png beside this file becomes a
# byte array in a source generated at build time (ui/resources/EmbeddedPngs.h
# describes its table). Included by ui/CMakeLists.txt after ostrend_ui_objects exists;
# run with cmake -P (IMAGES_DIR, OUTPUT) it writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  file(GLOB images "${IMAGES_DIR}/*.png")
  list(SORT images COMPARE NATURAL)
  set(arrays "")
  set(table "")
  foreach(image IN LISTS images)
    get_filename_component(id "${image}" NAME_WE)
    if(NOT id MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${image}: an embedded image is named after its resource number")
    endif()
    file(READ "${image}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const uint8_t kPng${id}[] = {${bytes}};\n")
    string(APPEND table "    {${id}, kPng${id}, sizeof kPng${id}},\n")
  endforeach()
  file(WRITE "${OUTPUT}.new"
"// Generated from ui/resources/*.png by Resources.cmake; do not edit.
#include \"ui/resources/EmbeddedPngs.h\"

namespace {
${arrays}}  // namespace

const EmbeddedPng kEmbeddedPngs[] = {
${table}};
const size_t kEmbeddedPngCount = sizeof kEmbeddedPngs / sizeof kEmbeddedPngs[0];
")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

file(GLOB _ostrendImages CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.png")
set(_ostrendImagesSource "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedPngs.cpp")
add_custom_command(
  OUTPUT "${_ostrendImagesSource}"
  COMMAND ${CMAKE_COMMAND} -DIMAGES_DIR=${CMAKE_CURRENT_LIST_DIR} -DOUTPUT=${_ostrendImagesSource}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_ostrendImages} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the patcher's images"
  VERBATIM)
target_sources(ostrend_ui_objects PRIVATE "${_ostrendImagesSource}")

