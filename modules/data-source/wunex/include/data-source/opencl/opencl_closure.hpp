#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::ds::opencl {

class opencl_command_t;

struct opencl_kernel_t {
    std::uint64_t id = 0;
    /// Empty until the driver names the kernel.
    std::string name;
};

/// The binding of a kernel to a command for execution on the GPU; GPU atoms and LPUs retain and
/// release it, which gives the approximate times of the command's jobs.
struct opencl_closure_t {
    std::uint64_t id = 0;
    std::shared_ptr<opencl_command_t> command;
    std::shared_ptr<opencl_kernel_t> kernel;
    /// When the kernel was bound; the host time of the job the kernel fills.
    std::uint64_t kernel_time = 0;
};

}
