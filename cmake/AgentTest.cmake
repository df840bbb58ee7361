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
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
endfunction()
