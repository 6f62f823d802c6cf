# The Windows window (Win32 API): the host window with the skin picture, the
# patcher window over it and, in the same folder, the drawing primitives its
# dialogs share (DIB sections, the font registered from memory, outlined
# text). Linked into the patcher program, which registers its entry before
# main runs (app/DesktopHook.h); the images and the font are compiled in.
# Included by ui/CMakeLists.txt.
find_file(OSTREND_UI_FONT DejaVuSansCondensed-Bold.ttf
          PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "The font file of the window's text")
if(NOT OSTREND_UI_FONT)
  message(FATAL_ERROR "DejaVuSansCondensed-Bold.ttf not found: install fonts-dejavu-extra (scripts/install-deps)")
endif()
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

file(GLOB ostrend_ui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/common/*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
add_library(ostrend_ui STATIC ${ostrend_ui_sources})
target_include_directories(ostrend_ui PUBLIC ${PROJECT_SOURCE_DIR})
# UTF-16 throughout: the system's W functions and names.
target_compile_definitions(ostrend_ui PUBLIC UNICODE _UNICODE)
# zlib after libpng, which uses it.
target_link_libraries(ostrend_ui PUBLIC ostrend_app PkgConfig::PNG z msimg32 gdi32 user32 ole32 oleaut32 uuid shell32)
set(OSTREND_IMAGES_TARGET ostrend_ui)
set(OSTREND_FONT_FILE ${OSTREND_UI_FONT})
include(${CMAKE_CURRENT_SOURCE_DIR}/resources/Resources.cmake)

# Whole: nothing refers to the entry's registration by name.
target_link_libraries(ostrend-patcher PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ostrend_ui>")

file(GLOB ostrend_ui_win32_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/tests/*.cpp)
if(ostrend_ui_win32_test_sources)
  ostrend_test(ostrend_ui_tests SOURCES ${ostrend_ui_win32_test_sources} LIBS ostrend_ui ws2_32)
endif()

# For the tests on the other side of Wine: the window alone, driven from its
# standard input (ui/tests/windows_window_test.cpp).
if(OSTREND_TESTS)
  add_executable(ostrend_window_driver ${CMAKE_CURRENT_SOURCE_DIR}/win32/driver/WindowDriver.cpp)
  target_link_libraries(ostrend_window_driver PRIVATE ostrend_ui)
endif()
