# Compiler settings shared by every target of the project.
add_library(trelvis_options INTERFACE)
target_compile_options(trelvis_options INTERFACE -Wall -Wextra)
if(TRELVIS_WERROR)
  target_compile_options(trelvis_options INTERFACE -Werror)
endif()
# Source locations in messages are relative to the repository root, never a path of the build machine.
# The second map covers compiler caches that hand the compiler sources by a path relative to the build tree.
file(RELATIVE_PATH trelvis_source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" trelvis_source_from_build "${trelvis_source_from_build}")
target_compile_options(trelvis_options INTERFACE
  "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/="
  "-fmacro-prefix-map=${trelvis_source_from_build}/=")
if(TRELVIS_SANITIZE)
  target_compile_options(trelvis_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(trelvis_options INTERFACE -fsanitize=address,undefined)
endif()

# Declares one module library from every .cpp below its src/ folder:
# trelvis_module(NAME DEPENDS ... PRIVATE_DEPENDS ...)
function(trelvis_module name)
  cmake_parse_arguments(arg "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${arg_DEPENDS} PRIVATE trelvis_options ${arg_PRIVATE_DEPENDS})
endfunction()
