# The images compiled into the window code: every <id>.png beside this file becomes a
# byte array in a source generated at build time (ui/resources/EmbeddedPngs.h
# describes its table). Included by ui/CMakeLists.txt with OSTREND_IMAGES_TARGET
# naming the target that takes the source, and OSTREND_FONT_FILE, when set, the
# font file compiled in too (ui/resources/EmbeddedFont.h); run with cmake -P
# (IMAGES_DIR, OUTPUT, or FONT and OUTPUT) it writes one such source.

if(CMAKE_SCRIPT_MODE_FILE AND FONT)
  file(READ "${FONT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}.new"
"// Generated from the window's font file by Resources.cmake; do not edit.
#include \"ui/resources/EmbeddedFont.h\"

const uint8_t kEmbeddedFont[] = {${bytes}};
const size_t kEmbeddedFontSize = sizeof kEmbeddedFont;
")
  file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.new")
  return()
endif()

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
target_sources(${OSTREND_IMAGES_TARGET} PRIVATE "${_ostrendImagesSource}")
if(OSTREND_FONT_FILE)
  set(_ostrendFontSource "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedFont.cpp")
  add_custom_command(
    OUTPUT "${_ostrendFontSource}"
    COMMAND ${CMAKE_COMMAND} -DFONT=${OSTREND_FONT_FILE} -DOUTPUT=${_ostrendFontSource}
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${OSTREND_FONT_FILE} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Embedding the window's font"
    VERBATIM)
  target_sources(${OSTREND_IMAGES_TARGET} PRIVATE "${_ostrendFontSource}")
endif()

