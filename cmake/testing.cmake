find_package(GTest REQUIRED)

# One test executable per module from every .cpp below the calling test/ folder, registered as
# one CTest test, with the shared test helpers of testing/support: trelvis_module_test(NAME DEPENDS ...)
function(trelvis_module_test name)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE trelvis_options ${arg_DEPENDS} trelvis_test_support GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;TRELVIS_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
