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

# The product descriptions the filter reads, from the shared fixtures; copied again whenever one
# changes, not only when the program is linked.
file(GLOB QV_INKRENDER_XMLDATA CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/data/XMLData/*.xml)
set(QV_INKRENDER_XMLDATA_COPIES "")
foreach(description IN LISTS QV_INKRENDER_XMLDATA)
  get_filename_component(name ${description} NAME)
  set(copy "${QV_INKRENDER_BUNDLE}/Contents/Resources/XMLData/${name}")
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_INKRENDER_BUNDLE}/Contents/Resources/XMLData"
    COMMAND ${CMAKE_COMMAND} -E copy ${description} ${copy}
    DEPENDS ${description}
    VERBATIM)
  list(APPEND QV_INKRENDER_XMLDATA_COPIES ${copy})
endforeach()
add_custom_target(inkrender_xmldata ALL DEPENDS ${QV_INKRENDER_XMLDATA_COPIES})
add_dependencies(inkrender inkrender_xmldata)

# Install: the bundle under the prefix (the root prefix, where the programs look), an entry in
# CUPS's filter folder that is the bundle's executable, and each shipped product's PPD in CUPS's
# model folder, where lpinfo -m lists it.
set(QV_INKRENDER_INSTALL_DIR "Library/Printers/qv/cups/filters/inkrender.filter/Contents")
install(TARGETS inkrender RUNTIME DESTINATION ${QV_INKRENDER_INSTALL_DIR}/MacOS)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inkrender.Info.plist DESTINATION ${QV_INKRENDER_INSTALL_DIR}
        RENAME Info.plist)
install(FILES ${QV_INKRENDER_XMLDATA} DESTINATION ${QV_INKRENDER_INSTALL_DIR}/Resources/XMLData)
# A link keeps the executable inside its bundle, where it finds its resources.
install(CODE "
  set(qv_entry \"\$ENV{DESTDIR}${QV_CUPS_SERVERBIN}/filter/inkrender\")
  message(STATUS \"Installing: \${qv_entry}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${QV_CUPS_SERVERBIN}/filter\")
  file(REMOVE \"\${qv_entry}\")
  file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${QV_INKRENDER_INSTALL_DIR}/MacOS/inkrender\" \"\${qv_entry}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${QV_CUPS_SERVERBIN}/filter/inkrender\")
")
foreach(description IN LISTS QV_INKRENDER_XMLDATA)
  get_filename_component(product ${description} NAME_WE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/data/ppd/${product}.ppd)
    install(FILES ${PROJECT_SOURCE_DIR}/tests/data/ppd/${product}.ppd DESTINATION ${QV_CUPS_DATADIR}/model/qv)
  endif()
endforeach()
