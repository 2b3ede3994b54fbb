# Property-list reading and writing (preferences, presets, model descriptions, device answers) against
# libplist doing the same work on the same lists.
pkg_check_modules(BENCH_LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
add_executable(bench_plist ${CMAKE_CURRENT_LIST_DIR}/plist.cpp)
target_link_libraries(bench_plist PRIVATE qv_corefoundation PkgConfig::BENCH_LIBPLIST qv_warnings benchmark::benchmark)
