# The hostile property lists (make-hostile-plists.py) through the device setup reader, the root helper
# and scanaction, each run a process of its own: an error with the documented status, in bounded time
# and memory. Then scandesk with each as all of its files: it starts, keeps each aside, says so once.
if(TARGET airjoin_setup_driver AND TARGET qv-installer-helper AND TARGET scanaction AND TARGET DeviceSetupDMF)
  add_test(NAME hostile_plists
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/hostile_plists.py ${CMAKE_CURRENT_LIST_DIR}/make-hostile-plists.py
            $<TARGET_FILE:airjoin_setup_driver> $<TARGET_FILE:qv-installer-helper> $<TARGET_FILE:scanaction>)
  set_tests_properties(hostile_plists PROPERTIES TIMEOUT 600)
endif()
if(TARGET scandesk)
  add_test(NAME hostile_plists_scandesk
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/hostile_plists_scandesk.py
            ${CMAKE_CURRENT_LIST_DIR}/make-hostile-plists.py $<TARGET_FILE:scandesk>)
  set_tests_properties(hostile_plists_scandesk PROPERTIES TIMEOUT 600)
endif()
