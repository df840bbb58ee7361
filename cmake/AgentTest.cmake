# agent_add_test(NAME name LABELS unit|integration|tsan... SOURCES ... LIBS ...)
# Tests labelled "tsan" are also built by the target tsan_tests, which the thread-sanitizer run
# builds instead of the whole tree.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

function(agent_add_test)
  cmake_parse_arguments(T "" "NAME" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support test_doubles GTest::gtest_main
                                             GTest::gmock)
  # gtest_discover_tests flattens list values given in PROPERTIES (a test labelled
  # "unit tsan" got only "unit"), so the labels are set by a script that CTest reads after
  # the discovered tests.
  gtest_discover_tests(${T_NAME} TEST_LIST ${T_NAME}_TESTS DISCOVERY_TIMEOUT 60)
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  file(WRITE "${label_script}"
       "if(${T_NAME}_TESTS)\n"
       "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
endfunction()
