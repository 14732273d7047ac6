# Every dependency is a Debian package installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem nowide regex iostreams system)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# LLVM 19 through its CMake package, as the shared libLLVM; linked only where it is used.
find_package(LLVM REQUIRED CONFIG PATHS /usr/lib/llvm-19/lib/cmake/llvm NO_DEFAULT_PATH)
if(NOT LLVM_VERSION_MAJOR EQUAL 19)
  message(FATAL_ERROR "LLVM 19 is required, found ${LLVM_PACKAGE_VERSION}")
endif()
add_library(trelvis_llvm INTERFACE)
target_include_directories(trelvis_llvm SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
target_compile_definitions(trelvis_llvm INTERFACE ${LLVM_DEFINITIONS})
target_link_libraries(trelvis_llvm INTERFACE LLVM)
# LLVM headers without the library, for tests that use its header-only routines as an oracle.
add_library(trelvis_llvm_headers INTERFACE)
target_include_directories(trelvis_llvm_headers SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
