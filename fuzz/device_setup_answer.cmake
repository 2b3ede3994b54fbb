# A device's answers to device setup requests, with the Wi-Fi readers and the network-name decoder.
qv_fuzz(device_setup_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_setup_answer_fuzz.cpp
        LIBS qv_devicesetup_wire qv_airjoin qv_installerplugin qv_foundation qv_corefoundation)
