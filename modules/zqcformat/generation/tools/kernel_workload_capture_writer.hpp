#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::tools {

/// What the kernel-workload capture holds, for the tests that read its database back.
struct kernel_workload_t {
    /// Samples written, and how many of them carry kernel frames.
    std::size_t samples = 0;
    std::size_t kernel_samples = 0;
    /// The kernel functions the samples' kernel-image frames lie in.
    std::vector<std::string> kernel_functions;
    /// The module the driver frames lie in.
    std::string module;
};

/// Writes a capture of a multi-threaded server and a client process it starts, with kernel frames
/// under their user frames, a kernel worker thread forked by kthreadd that samples in the kernel
/// alone, and a kernel symbol table made for it (never a real machine's). Threads fork and exit
/// during the capture; the server's main thread runs to the end.
kernel_workload_t write_kernel_workload_capture(const boost::filesystem::path& capture_dir);

}
