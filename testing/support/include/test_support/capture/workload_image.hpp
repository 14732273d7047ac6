#pragma once

#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/image_symbols.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace corvane::test {

/// An AArch64 image mapped into a workload, read back with the LLVM tools (binutils do not
/// disassemble it) so that samples and call chains land in its functions. Throws
/// std::runtime_error for a function the image lacks.
class workload_image_t {
public:
    workload_image_t(const boost::filesystem::path& image, const workload_mapping_t& mapping);

    /// An address delta bytes into the function.
    std::uint64_t in(const std::string& function, std::uint64_t delta = 0) const;

    /// The return address of the function's call number `call` (from 0): the instruction after
    /// its BL, as a call chain holds it.
    std::uint64_t after_call(const std::string& function, std::size_t call) const;

    /// The first address of the function whose innermost frame is the inlined function.
    std::uint64_t in_inlined(const std::string& function, const std::string& inlined) const;

private:
    const image_symbols_t::function_t& find(const std::string& function) const;

    boost::filesystem::path path_;
    image_symbols_t symbols_;
    std::string bytes_;
    workload_mapping_t mapping_;
};

}
