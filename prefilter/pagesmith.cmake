# The pagesmith program. It is built into the build tree as the bundle
#   <build>/prefilter/pagesmith.filter/Contents/{Info.plist, MacOS/pagesmith, PlugIns/}
# and copied to the pre-filter path under the root prefix only by the target
# pagesmith_install_bundle: inkrender runs the pre-filter whenever that file exists, so the default
# build must not put it there.

set(QV_PAGESMITH_BUNDLE "${CMAKE_CURRENT_BINARY_DIR}/pagesmith.filter")
set(QV_PAGESMITH_INSTALLED_BUNDLE "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/filters/pagesmith.filter")

add_executable(pagesmith ${CMAKE_CURRENT_SOURCE_DIR}/pagesmith_main.cpp)
target_link_libraries(pagesmith PRIVATE qv_prefilter_pages qv_warnings)
# Image-enhancer plug-ins use the program's object runtime, CoreFoundation layer and image class
# instead of copies of their own: the program exports its symbols for them.
set_target_properties(pagesmith PROPERTIES ENABLE_EXPORTS ON)
set_target_properties(pagesmith PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QV_PAGESMITH_BUNDLE}/Contents/MacOS")

file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pagesmith.Info.plist @ONLY CONTENT [=[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>English</string>
	<key>CFBundleExecutable</key>
	<string>pagesmith</string>
	<key>CFBundleIdentifier</key>
	<string>com.qv.print.pagesmith</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>pagesmith</string>
	<key>CFBundlePackageType</key>
	<string>BNDL</string>
	<key>CFBundleShortVersionString</key>
	<string>@PROJECT_VERSION@</string>
	<key>CFBundleVersion</key>
	<string>@PROJECT_VERSION@</string>
</dict>
</plist>
]=])
add_custom_command(TARGET pagesmith POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_PAGESMITH_BUNDLE}/Contents/PlugIns"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_BINARY_DIR}/pagesmith.Info.plist
          "${QV_PAGESMITH_BUNDLE}/Contents/Info.plist"
  VERBATIM)

# Not part of "all": places the bundle where inkrender's chain looks for the pre-filter.
add_custom_target(pagesmith_install_bundle
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_PAGESMITH_INSTALLED_BUNDLE}/Contents/MacOS"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QV_PAGESMITH_INSTALLED_BUNDLE}/Contents/PlugIns"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${QV_PAGESMITH_BUNDLE}/Contents/Info.plist"
          "${QV_PAGESMITH_INSTALLED_BUNDLE}/Contents/Info.plist"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:pagesmith>
          "${QV_PAGESMITH_INSTALLED_BUNDLE}/Contents/MacOS/pagesmith"
  DEPENDS pagesmith
  COMMENT "Installing pagesmith.filter under ${QV_ROOT_PREFIX}"
  VERBATIM)

# Install: the bundle at the pre-filter path under the prefix (the root prefix), with its empty
# plug-ins folder.
set(QV_PAGESMITH_INSTALL_DIR "Library/Printers/qv/cups/filters/pagesmith.filter/Contents")
install(TARGETS pagesmith RUNTIME DESTINATION ${QV_PAGESMITH_INSTALL_DIR}/MacOS)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pagesmith.Info.plist DESTINATION ${QV_PAGESMITH_INSTALL_DIR}
        RENAME Info.plist)
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QV_PAGESMITH_INSTALL_DIR}/PlugIns\")")

# The pre-filter's own libraries: the page engine's floors, the PDF model and the base.
set(QV_PREFILTER_LIBRARIES qv_prefilter_pages qv_prefilter_pages_image qv_prefilter_pages_patching
    qv_prefilter_pages_graphics qv_prefilter_pages_content qv_prefilter_pages_options
    qv_prefilter_pages_color qv_prefilter_pdf qv_prefilter_base)

# Optimised across its libraries when it is linked (QV_PAGESMITH_LTO in cmake/qv.cmake).
if(QV_PAGESMITH_LTO_ACTIVE)
  foreach(lib ${QV_PREFILTER_LIBRARIES} qv_coregraphics qv_foundation qv_corefoundation)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE "$<${QV_LTO_CONFIGS}:-flto=auto;-ffat-lto-objects>")
    endif()
  endforeach()
  target_link_options(pagesmith PRIVATE "$<${QV_LTO_CONFIGS}:-flto=auto>")
endif()
# The pre-filter's own libraries go into programs only, never into a shared object, so none of
# their functions can be interposed: -fPIC must not keep the compiler from inlining them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(lib ${QV_PREFILTER_LIBRARIES})
    target_compile_options(${lib} PRIVATE -fno-semantic-interposition)
  endforeach()
endif()
