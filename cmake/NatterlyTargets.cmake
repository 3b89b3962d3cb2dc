# Warnings are errors on our own code only.
function(natterly_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Adds sources to the core library (standard library only).
function(natterly_core_sources)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_sources(natterly_core PRIVATE ${ARGN})
endfunction()

# Adds sources to the Qt client library; ignored in core-only builds.
function(natterly_client_sources)
  if(TARGET natterly_client)
    list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    target_sources(natterly_client PRIVATE ${ARGN})
  endif()
endfunction()

# One GoogleTest executable per folder of tests; KIND is core (no Qt) or client (Qt, offscreen).
function(natterly_test name kind)
  add_executable(${name} ${ARGN})
  natterly_warnings(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(kind STREQUAL "client")
    target_link_libraries(${name} PRIVATE natterly_client natterly_test_client_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE natterly_core GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
