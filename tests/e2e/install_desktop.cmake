# cmake --install into a staging folder: the desktop entries where desktops read them, each valid and
# starting an installed program, and the installed setup host showing the installed wireless setup.
find_program(QV_E2E_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(TARGET setuphost AND TARGET airjoin AND TARGET scandesk AND QV_E2E_DESKTOP_FILE_VALIDATE)
  add_test(NAME install_desktop
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_desktop.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
            "${QV_ROOT_PREFIX}" ${QV_E2E_DESKTOP_FILE_VALIDATE})
  set_tests_properties(install_desktop PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
