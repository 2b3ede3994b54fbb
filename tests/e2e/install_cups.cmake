# cmake --install into a staging folder, its listing, and a print through a private CUPS scheduler
# that finds the model and the filters where the install put them.
find_program(QV_E2E_CUPSD cupsd PATHS /usr/sbin)
find_program(QV_E2E_LPADMIN lpadmin PATHS /usr/sbin)
find_program(QV_E2E_UNSHARE unshare)
if(TARGET inkrender AND TARGET pagesmith AND TARGET pcl_stream_check AND QV_E2E_CUPSD AND QV_E2E_LPADMIN
   AND QV_E2E_UNSHARE)
  add_test(NAME install_cups
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_cups.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
            $<TARGET_FILE:pcl_stream_check> "${QV_ROOT_PREFIX}" ${QV_CUPS_SERVERBIN} ${QV_CUPS_DATADIR})
  set_tests_properties(install_cups PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
