# The firmware engine's downloader as a program, for bench/firmware_download_bench.sh (beside curl -o).
if(TARGET qv_fwjobmaker)
  add_executable(fwdownload_driver ${CMAKE_CURRENT_LIST_DIR}/fwdownload_driver.cpp)
  target_link_libraries(fwdownload_driver PRIVATE qv_fwjobmaker ${QV_FW_ENGINE_LINK} qv_warnings)
endif()
