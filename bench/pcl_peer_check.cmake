# The reader of rastertopclx's streams that bench/inkrender_vs_rastertopclx.sh checks the peer with.
find_library(QV_BENCH_CUPS_LIBRARY cups)
if(QV_BENCH_CUPS_LIBRARY)
  add_executable(pcl_peer_check ${CMAKE_CURRENT_LIST_DIR}/pcl_peer_check.cpp)
  target_link_libraries(pcl_peer_check PRIVATE qv_warnings ${QV_BENCH_CUPS_LIBRARY})
  target_compile_options(pcl_peer_check PRIVATE -O2)
endif()
