#include "analysis/db/read/db_metadata_reader.hpp"

#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/read/unreadable_metadata_file.hpp"
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"
#include "core/file_reading_error.hpp"
#include "core/task_wait_guard.hpp"

#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane::analysis::db::read {
namespace {

/// Runs one reader. A content error keeps its own text, which does not say where it was found:
/// the file is named on a line of its own first. A file that cannot be read at all names
/// itself, and the caller decides how to report it.
template <typename reader_t>
auto read_file(const boost::filesystem::path& db_folder, const char* file_name, reader_t read)
{
    try {
        return read(db_folder);
    }
    catch (const unreadable_metadata_file_t&) {
        throw;
    }
    catch (...) {
        log_file_reading_error(db_folder / file_name);
        throw;
    }
}

/// What a reader gave, or what it threw, kept to be taken later.
template <typename value_t>
class read_outcome_t {
public:
    template <typename reader_t>
    read_outcome_t(const boost::filesystem::path& db_folder, reader_t read)
    {
        try {
            value_.emplace(read(db_folder));
        }
        catch (...) {
            fault_ = std::current_exception();
        }
    }

    /// A reader for read_file that gives the kept value, or throws what the reader threw.
    auto take()
    {
        return [this](const boost::filesystem::path&) -> value_t {
            if (fault_) {
                std::rethrow_exception(fault_);
            }
            return std::move(*value_);
        };
    }

private:
    std::optional<value_t> value_;
    std::exception_ptr fault_;
};

template <typename reader_t>
auto read_now(const boost::filesystem::path& db_folder, reader_t read)
{
    return read_outcome_t<std::decay_t<decltype(read(db_folder))>>(db_folder, read);
}

}

std::set<std::string> read_db_metadata(const capture_directory_t& capture)
{
    std::optional<state_metadata_t> state = read_state_metadata(capture.db);
    if (!state) {
        return {};
    }
    return referenced_executable_paths(read_db_metadata_set(capture, std::move(*state)).executable_paths);
}

db_metadata_t read_db_metadata_set(const capture_directory_t& capture, state_metadata_t state, executor_interface_t* executor,
                                   std::optional<kernel_symbols_metadata_t> kernel_symbols_given)
{
    db_metadata_t metadata;
    metadata.db = capture.db;
    metadata.state = std::move(state);
    // The kernel symbols are most of the set's bytes, so they are read beside the other files;
    // their fault still comes in the set's order, and its line is logged on this thread.
    cancellation_predicate_t unused;
    std::future<kernel_symbols_metadata_t> kernel_symbols;
    task_wait_guard_t guard(unused);
    if (!kernel_symbols_given && executor != nullptr && executor->concurrency() > 1) {
        kernel_symbols = executor->submit(
            unused,
            [executor](cancellation_predicate_t&, const boost::filesystem::path& db) {
                return read_kernel_symbols_metadata(db, executor);
            },
            capture.db);
        guard.watch(kernel_symbols);
    }
    metadata.counters = read_file(capture.db, "counters.xml", read_counters_metadata);
    metadata.executable_paths = read_file(capture.db, "executable_paths.xml", read_executable_path_metadata);
    // The files after the kernel symbols are read while those are; what each gave is taken in the
    // set's order, so that a fault is reported as if they had been read one after another.
    auto virtual_machines = read_now(capture.db, read_virtual_machines_metadata);
    auto process_model = read_now(capture.db, read_applications_metadata);
    if (kernel_symbols_given) {
        metadata.kernel_symbols = std::move(*kernel_symbols_given);
    }
    else {
        metadata.kernel_symbols = read_file(capture.db, "kernel-symbols.xml", [&](const boost::filesystem::path& db) {
            return kernel_symbols.valid() ? kernel_symbols.get() : read_kernel_symbols_metadata(db);
        });
    }
    metadata.virtual_machines = read_file(capture.db, "virtual-machines.xml", virtual_machines.take());
    metadata.process_model = read_file(capture.db, "applications.xml", process_model.take());
    return metadata;
}

std::set<std::string> referenced_executable_paths(const executable_path_map_t& paths)
{
    std::set<std::string> referenced_paths;
    for (const auto& [id, entry] : paths.entries()) {
        if (!is_builtin_executable_path_id(id) && id != executable_path_id_t::invalid
            && paths.referenced().count(id) != 0) {
            referenced_paths.emplace(entry.path);
        }
    }
    return referenced_paths;
}

}
