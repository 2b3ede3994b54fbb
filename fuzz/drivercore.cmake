# The driver core's parsers: CUPS option strings, PPDs with the job settings made from them, and the
# queries of the product descriptions.
foreach(target options ppd xmlquery)
  qv_fuzz(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/drivercore_${target}_fuzz.cpp LIBS qv_drivercore)
endforeach()
