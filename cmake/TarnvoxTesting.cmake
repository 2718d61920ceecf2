# tarnvox_add_test(NAME [GTEST] [QTEST] LABEL unit|gui|e2e [TIMEOUT s]
#                  SOURCES ... [LIBS ...] [ENV VAR=value ...])
#
# One test program is one CTest test. Every test runs through tests/isolate,
# which gives it a fresh HOME, XDG folders, registry root and socket paths,
# so tests never see the user's settings or each other's files.
set(TARNVOX_ISOLATE ${CMAKE_SOURCE_DIR}/tests/isolate)

function(tarnvox_add_test name)
  cmake_parse_arguments(T "GTEST;QTEST" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tvxtestcommon ${T_LIBS})
  if(T_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  endif()
  if(T_QTEST)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  endif()
  add_test(NAME ${name} COMMAND ${TARNVOX_ISOLATE} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TARNVOX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TARNVOX_LIB_DIR=${CMAKE_BINARY_DIR}/lib;TARNVOX_SOURCE_DIR=${CMAKE_SOURCE_DIR};${T_ENV}")
endfunction()
