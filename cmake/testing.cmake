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

# Trace fixtures written as protobuf text (one Trace message per .textproto file of FOLDER) are
# encoded by protoc with the Perfetto library's .proto before the test builds; the test finds the
# encoded files, named <file name>.pb, in the folder TRELVIS_TRACE_FIXTURES:
# trelvis_trace_fixtures(TEST_TARGET FOLDER)
function(trelvis_trace_fixtures target folder)
  # A fixed path: the modules that use it may be configured before the Perfetto library.
  set(proto ${PROJECT_SOURCE_DIR}/modules/data-source/perfetto/proto/trace.proto)
  file(GLOB texts CONFIGURE_DEPENDS ${folder}/*.textproto)
  set(encoded_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-traces)
  set(outputs)
  foreach(text IN LISTS texts)
    get_filename_component(name ${text} NAME_WE)
    set(encoded ${encoded_dir}/${name}.pb)
    add_custom_command(
      OUTPUT ${encoded}
      COMMAND ${CMAKE_COMMAND} -DPROTOC=$<TARGET_FILE:protobuf::protoc> -DPROTO=${proto}
              -DINPUT=${text} -DOUTPUT=${encoded} -P ${PROJECT_SOURCE_DIR}/cmake/encode_trace_text.cmake
      DEPENDS ${text} ${proto} ${PROJECT_SOURCE_DIR}/cmake/encode_trace_text.cmake
      COMMENT "Encoding the trace fixture ${name}"
      VERBATIM)
    list(APPEND outputs ${encoded})
  endforeach()
  add_custom_target(${target}_traces DEPENDS ${outputs})
  add_dependencies(${target} ${target}_traces)
  target_compile_definitions(${target} PRIVATE TRELVIS_TRACE_FIXTURES="${encoded_dir}")
endfunction()
