#pragma once

#include "core/command_executor.hpp"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>

namespace corvane::filesystem {

/// Finds the file of a Linux kernel module by asking "modinfo --filename <module>".
class kernel_module_locator_t {
public:
    explicit kernel_module_locator_t(
        std::unique_ptr<process::command_executor_t> executor = std::make_unique<process::command_executor_t>());

    /// The module's file as an absolute path to an existing regular file, or the empty path when
    /// it was not found, the name cannot be a module name, or modinfo failed. Never throws.
    virtual boost::filesystem::path locate(const std::string& module) const;

    virtual ~kernel_module_locator_t() = default;

    /// Whether a name taken from a capture may be handed to modinfo: not empty, not an option
    /// (leading "-"), not a file path ("/"), no NUL.
    static bool is_acceptable_module_name(const std::string& module) noexcept;

private:
    std::unique_ptr<process::command_executor_t> executor;
};

}
