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

/// A reader's result taken ahead of the file's turn, or the exception it raised, given out in
/// that turn.
template <typename result_t>
class read_ahead_t {
public:
    template <typename reader_t>
    read_ahead_t(const boost::filesystem::path& db_folder, reader_t read)
    {
        try {
            result_.emplace(read(db_folder));
        }
        catch (...) {
            error_ = std::current_exception();
        }
    }

    result_t take()
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*result_);
    }

private:
    std::optional<result_t> result_;
    std::exception_ptr error_;
};

/// The file's result, read ahead when it was, else read now.
template <typename result_t, typename reader_t>
auto read_in_turn(std::optional<read_ahead_t<result_t>>& ahead, reader_t read)
{
    return [&ahead, read](const boost::filesystem::path& db_folder) -> result_t {
        return ahead ? ahead->take() : read(db_folder);
    };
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

db_metadata_t read_db_metadata_set(const capture_directory_t& capture, state_metadata_t state, executor_interface_t* executor)
{
    db_metadata_t metadata;
    metadata.db = capture.db;
    metadata.state = std::move(state);
    // The kernel symbols are most of the set's bytes, so they are read beside the other files;
    // their fault still comes in the set's order, and its line is logged on this thread.
    cancellation_predicate_t unused;
    std::future<kernel_symbols_metadata_t> kernel_symbols;
    task_wait_guard_t guard(unused);
    if (executor != nullptr && executor->concurrency() > 1) {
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
    // Meanwhile this thread reads the files after the kernel symbols ahead of their turn, rather
    // than wait; none of their readers logs, and each fault is raised in its turn all the same.
    std::optional<read_ahead_t<virtual_machine_metadata_map_t>> virtual_machines;
    std::optional<read_ahead_t<model::generic_process_model_t>> process_model;
    if (kernel_symbols.valid()) {
        virtual_machines.emplace(capture.db, read_virtual_machines_metadata);
        process_model.emplace(capture.db, read_applications_metadata);
    }
    metadata.kernel_symbols = read_file(capture.db, "kernel-symbols.xml", [&](const boost::filesystem::path& db) {
        return kernel_symbols.valid() ? kernel_symbols.get() : read_kernel_symbols_metadata(db);
    });
    metadata.virtual_machines =
        read_file(capture.db, "virtual-machines.xml", read_in_turn(virtual_machines, read_virtual_machines_metadata));
    metadata.process_model =
        read_file(capture.db, "applications.xml", read_in_turn(process_model, read_applications_metadata));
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
