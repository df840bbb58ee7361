# agent_add_test(NAME name LABELS unit|integration|tsan... SOURCES ... LIBS ...)
# Tests labelled "tsan" are also built by the target tsan_tests, which the thread-sanitizer run
# builds instead of the whole tree.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

function(agent_add_test)
  cmake_parse_arguments(T "" "NAME" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  # The discovery script flattens PROPERTIES, so a second label would be lost there: the labels
  # are set on the discovered tests (listed in <name>_TESTS) by an include file of their own,
  # read after the discovery's.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${label_file}
       "if(${T_NAME}_TESTS)\n"
       "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
endfunction()
