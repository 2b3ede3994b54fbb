# inkrender's dispatch on its argument count, run as CUPS would run it, against a stub autosetup
# tool placed at the configured path.
if(TARGET inkrender)
  add_test(NAME inkrender_entry
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/inkrender_entry.sh
            $<TARGET_FILE:inkrender>
            "${QV_ROOT_PREFIX}/Library/Printers/qv/cups/tools/autosetup.tool/Contents/MacOS/autosetup")
  set_tests_properties(inkrender_entry PROPERTIES TIMEOUT 60 RESOURCE_LOCK qv_autosetup_tool)
endif()
