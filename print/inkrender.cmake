# The inkrender program, laid out as the bundle inkrender.filter under the root prefix:
#   Contents/Info.plist, Contents/MacOS/inkrender, Contents/Resources/XMLData/
set(QV_INKRENDER_BUNDLE "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/inkrender.filter")

add_executable(inkrender ${CMAKE_CURRENT_SOURCE_DIR}/inkrender_main.cpp)
target_link_libraries(inkrender PRIVATE qv_print_host qv_warnings)
set_target_properties(inkrender PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QV_INKRENDER_BUNDLE}/Contents/MacOS")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/host/bundle/Info.plist.in
               ${CMAKE_CURRENT_BINARY_DIR}/inkrender.Info.plist @ONLY)
add_custom_command(TARGET inkrender POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_INKRENDER_BUNDLE}/Contents/Resources/XMLData"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_BINARY_DIR}/inkrender.Info.plist
          "${QV_INKRENDER_BUNDLE}/Contents/Info.plist"
  VERBATIM)

# The product descriptions the filter reads, from the shared fixtures.
file(GLOB QV_INKRENDER_XMLDATA CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/data/XMLData/*.xml)
add_custom_command(TARGET inkrender POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QV_INKRENDER_XMLDATA}
          "${QV_INKRENDER_BUNDLE}/Contents/Resources/XMLData/"
  VERBATIM)
target_link_libraries(inkrender PRIVATE qv_print_render)
