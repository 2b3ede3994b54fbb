# pagesmith on the PDF corpus: every file, good or broken, comes out byte for byte with status 0.
if(TARGET pagesmith)
  add_test(NAME pagesmith_corpus
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/pagesmith_corpus.sh
            $<TARGET_FILE:pagesmith>
            ${PROJECT_SOURCE_DIR}/tests/data/pdf/make-corpus.sh
            ${PROJECT_SOURCE_DIR}/tests/data/ppd/qv-sample-4200.ppd)
  set_tests_properties(pagesmith_corpus PROPERTIES TIMEOUT 600 RESOURCE_LOCK qv_dump_marker)
endif()
