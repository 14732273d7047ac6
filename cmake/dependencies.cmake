# Every dependency is a Debian package installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
# The shared Boost.Regex loads ICU at every start for Unicode matching that trelvis never uses;
# the static archives bring in only the parts that are called.
option(TRELVIS_BOOST_STATIC "Link Boost's static libraries instead of the shared ones" OFF)
if(TRELVIS_BOOST_STATIC)
  set(Boost_USE_STATIC_LIBS ON)
endif()
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem nowide regex iostreams system)
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# LLVM 19 through its CMake package; linked only where it is used. The shared libLLVM links fast
# (the test build's many programs), but every start pays for relocating and initialising all of
# it and the libraries it needs; the static component libraries bring in only what is used.
option(TRELVIS_LLVM_STATIC "Link LLVM's static component libraries instead of the shared libLLVM" OFF)
find_package(LLVM REQUIRED CONFIG PATHS /usr/lib/llvm-19/lib/cmake/llvm NO_DEFAULT_PATH)
if(NOT LLVM_VERSION_MAJOR EQUAL 19)
  message(FATAL_ERROR "LLVM 19 is required, found ${LLVM_PACKAGE_VERSION}")
endif()
add_library(trelvis_llvm INTERFACE)
target_include_directories(trelvis_llvm SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
target_compile_definitions(trelvis_llvm INTERFACE ${LLVM_DEFINITIONS})
if(TRELVIS_LLVM_STATIC)
  # ELF and DWARF reading, demangling, and disassembly with instruction analysis for the image
  # architectures that register_llvm_targets() registers.
  llvm_map_components_to_libnames(trelvis_llvm_libraries
    object debuginfodwarf demangle mc mcdisassembler
    aarch64info aarch64desc aarch64disassembler
    arminfo armdesc armdisassembler
    x86info x86desc x86disassembler)
  # LLVMSupport names Z3 for its constraint solver alone, which trelvis never calls; a call would
  # now fail to link instead of loading Z3 at every start.
  get_target_property(trelvis_llvm_support_libraries LLVMSupport INTERFACE_LINK_LIBRARIES)
  list(FILTER trelvis_llvm_support_libraries EXCLUDE REGEX "libz3")
  set_target_properties(LLVMSupport PROPERTIES INTERFACE_LINK_LIBRARIES "${trelvis_llvm_support_libraries}")
  target_link_libraries(trelvis_llvm INTERFACE ${trelvis_llvm_libraries})
  # The archives hold one section per function, so the link can leave out what is never called.
  # LLVM's target tables hold some hundred thousand pointers that the loader relocates at every
  # start; packed, their relocations take a few pages instead of megabytes.
  target_link_options(trelvis_llvm INTERFACE LINKER:--gc-sections)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TRELVIS_HAVE_PACKED_RELOCATIONS)
  if(TRELVIS_HAVE_PACKED_RELOCATIONS)
    target_link_options(trelvis_llvm INTERFACE LINKER:-z,pack-relative-relocs)
  endif()
else()
  target_link_libraries(trelvis_llvm INTERFACE LLVM)
endif()
# LLVM headers without the library, for tests that use its header-only routines as an oracle.
add_library(trelvis_llvm_headers INTERFACE)
target_include_directories(trelvis_llvm_headers SYSTEM INTERFACE ${LLVM_INCLUDE_DIRS})
