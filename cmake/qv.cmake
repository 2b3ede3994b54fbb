# Shared build rules: warnings, sanitizers, test and library helpers.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra)

if(QV_BUILD_FUZZ)
  # Libraries get coverage instrumentation; fuzz targets add -fsanitize=fuzzer at link.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT QV_SANITIZE)
    set(QV_SANITIZE "address,undefined")
  endif()
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

# pagesmith's libraries carry their intermediate form beside their code, so that the program is
# optimised across them when it is linked (a tenth less time on long documents). Every other link
# takes their plain code: GCC would otherwise optimise each test program across them too.
option(QV_PAGESMITH_LTO "Optimise pagesmith across its libraries at link time (GCC, optimised builds)" ON)
set(QV_PAGESMITH_LTO_ACTIVE OFF)
if(QV_PAGESMITH_LTO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QV_SANITIZE)
  set(QV_PAGESMITH_LTO_ACTIVE ON)
  set(QV_LTO_CONFIGS "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_link_options("$<${QV_LTO_CONFIGS}:-fno-lto>")
endif()

if(QV_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# qv_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose public headers are in the folder's include/.
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE qv_warnings ${ARG_PRIVATE_LIBS})
endfunction()

# qv_test(name SOURCES ... LIBS ... [RESOURCE_LOCK lock] [LABELS label...]): a GoogleTest executable
# registered with CTest; tests that share a lock (e.g. qv_prefilter, the build's one pre-filter path)
# never overlap. The label "tsan" marks tests that run threads: CI runs them under ThreadSanitizer
# (ctest -L tsan) and builds only their executables there (target qv_tsan_tests).
function(qv_test name)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  set(extra_properties "")
  if(ARG_RESOURCE_LOCK)
    list(APPEND extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_LABELS)
    list(JOIN ARG_LABELS ";" labels)
    list(APPEND extra_properties LABELS "${labels}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_warnings qv_config GTest::gtest GTest::gmock
                                        GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" ${extra_properties})
  if("tsan" IN_LIST ARG_LABELS)
    qv_tsan_target(${name})
  endif()
endfunction()

# qv_netns_test(name target filter [RESOURCE_LOCK lock] [LABELS label...] [ENVIRONMENT VAR=VALUE...]): the
# cases of a test program that match the GoogleTest filter, run again in a network namespace of their
# own with only loopback up (cmake/qv_netns.sh; unshare --net, as root), with
# QV_PRIVATE_NETWORK_NAMESPACE=1 set so that they know; skipped where the namespace is not permitted.
function(qv_netns_test name target filter)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LABELS;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/qv_netns.sh $<TARGET_FILE:${target}>
                                "--gtest_filter=${filter}")
  set(environment "QV_PRIVATE_NETWORK_NAMESPACE=1" "QV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" ${ARG_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" SKIP_RETURN_CODE 77 TIMEOUT 300
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# qv_tsan_target(target...): executables that tests labelled "tsan" need; the target qv_tsan_tests
# builds them (for tests added with add_test and set_tests_properties(... LABELS tsan)).
function(qv_tsan_target)
  set_property(GLOBAL APPEND PROPERTY QV_TSAN_TARGETS ${ARGN})
endfunction()

# Called once at the end of the top-level list, when every target exists.
function(qv_finalize)
  get_property(tsan_targets GLOBAL PROPERTY QV_TSAN_TARGETS)
  add_custom_target(qv_tsan_tests)
  if(tsan_targets)
    add_dependencies(qv_tsan_tests ${tsan_targets})
  endif()
  # The fuzz targets alone (and the libraries they link), for the corpus replay.
  get_property(fuzz_targets GLOBAL PROPERTY QV_FUZZ_TARGETS)
  add_custom_target(qv_fuzz_targets)
  if(fuzz_targets)
    add_dependencies(qv_fuzz_targets ${fuzz_targets})
  endif()
  # In sanitizer builds every program carries the leak suppressions of the system libraries.
  if(QV_SANITIZE MATCHES "address")
    qv_collect_executables("${PROJECT_SOURCE_DIR}" executables)
    foreach(target IN LISTS executables)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qv_sanitizer_defaults.cpp)
    endforeach()
  endif()
  if(QV_SANITIZE MATCHES "thread")
    qv_collect_executables("${PROJECT_SOURCE_DIR}" executables)
    foreach(target IN LISTS executables)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/qv_tsan_defaults.cpp)
    endforeach()
  endif()
endfunction()

function(qv_collect_executables directory out)
  set(found "")
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(type STREQUAL "EXECUTABLE" AND NOT imported)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    qv_collect_executables("${child}" child_found)
    list(APPEND found ${child_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qv_fuzz(name SOURCES ... LIBS ...): a libFuzzer target fuzz_<name>; its seeds are in fuzz/corpus/<name>.
function(qv_fuzz name)
  if(NOT QV_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} qv_config qv_warnings)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS fuzz_${name})
endfunction()
