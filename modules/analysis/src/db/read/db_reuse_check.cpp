/*
 * Decides whether the database in a capture directory can be reused, and gives either what was
 * read from it or a text that names the file at fault. The work has two stages: the precheck looks
 * at the two database files and the state metadata, then the finish takes over that state and
 * reads the metadata set. The stages can be run apart, but the finish needs the state of a
 * precheck that succeeded.
 */
#include "analysis/db/read/db_reuse_check.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/read/unreadable_metadata_file.hpp"
#include "db/read/db_metadata_file.hpp"

#include <boost/filesystem/operations.hpp>

#include <sstream>

namespace corvane::analysis::db::read {
namespace {

db_reuse_check_t rejected(const boost::filesystem::path& file, const std::string& fault)
{
    std::ostringstream text;
    // The path's stream form quotes it.
    text << file << ' ' << fault;
    return {std::nullopt, text.str()};
}

/// Why a database file cannot serve, or empty when it is a regular file.
std::string file_fault(const boost::filesystem::path& file)
{
    // With an error code passed in, a failed look does not throw but comes back as status_error.
    // Links are followed, so a link to a regular file serves as well as the file.
    boost::system::error_code ec;
    const auto status = boost::filesystem::status(file, ec);
    switch (status.type()) {
        case boost::filesystem::regular_file: return {};
        case boost::filesystem::file_not_found: return "is missing";
        case boost::filesystem::status_error: return "could not be examined: " + ec.message();
        default: return "is not a regular file";
    }
}

}

db_reuse_precheck_t precheck_db_reuse(const capture_directory_t& capture)
{
    const auto rejected_at = [](const boost::filesystem::path& file, const std::string& fault) {
        return db_reuse_precheck_t {std::nullopt, rejected(file, fault).rejection};
    };
    boost::system::error_code ec;
    // The link itself is looked at, so a dangling link counts as present. When nothing is there
    // the result has neither a state nor a rejection, which sets it apart from a database that is
    // there but unfit.
    if (!boost::filesystem::exists(boost::filesystem::symlink_status(capture.db, ec))) {
        return {};
    }
    for (const auto* file : {&capture.index_db, &capture.data_db}) {
        if (const std::string fault = file_fault(*file); !fault.empty()) {
            return rejected_at(*file, fault);
        }
    }
    if (!corvane::db::read::is_valid_db_metadata_file(capture.index_db)) {
        return rejected_at(capture.index_db, "has no valid database header");
    }
    state_reading_t state = inspect_state_metadata(capture.db);
    if (!state.state) {
        // No state and no fault together mean that there is no state.xml.
        return rejected_at(capture.db / "state.xml", state.fault.empty() ? "is missing" : state.fault);
    }
    return {std::move(state.state), {}};
}

db_reuse_check_t finish_db_reuse_check(const capture_directory_t& capture, state_metadata_t state,
                                       executor_interface_t* executor)
{
    // The two files the set cannot do without; the other files may be absent.
    for (const char* name : {"executable_paths.xml", "kernel-symbols.xml"}) {
        const auto file = capture.db / name;
        // Only absence is settled here; any other fault of these two files is left to the reading
        // below.
        if (file_fault(file) == "is missing") {
            return rejected(file, "is missing");
        }
    }
    try {
        reusable_database_t database {read_db_metadata_set(capture, std::move(state), executor), {}};
        database.referenced_paths = referenced_executable_paths(database.metadata.executable_paths);
        return {std::move(database), {}};
    }
    catch (const unreadable_metadata_file_t& e) {
        return rejected(e.file(), e.fault());
    }
}

db_reuse_check_t check_db_reuse(const capture_directory_t& capture, executor_interface_t* executor)
{
    db_reuse_precheck_t precheck = precheck_db_reuse(capture);
    if (!precheck.state) {
        // The text stays empty when there was no database to reject.
        return {std::nullopt, std::move(precheck.rejection)};
    }
    return finish_db_reuse_check(capture, std::move(*precheck.state), executor);
}

}
