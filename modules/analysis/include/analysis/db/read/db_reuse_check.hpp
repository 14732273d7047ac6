#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/db/state_metadata.hpp"
#include "captures/capture_directory.hpp"
#include "core/executor_interface.hpp"

#include <optional>
#include <set>
#include <string>

namespace corvane::analysis::db::read {

/// A capture database that can be used as it is: its metadata set, read once, and the
/// executable paths it references (the images to collect and analyse).
struct reusable_database_t {
    db_metadata_t metadata;
    std::set<std::string> referenced_paths;
};

/// The outcome of the reuse check: the database, or why the folder holds none that can be
/// used. `rejection` is empty when there is no database folder at all; otherwise it names the
/// file at fault and what is wrong with it.
struct db_reuse_check_t {
    std::optional<reusable_database_t> database;
    std::string rejection;
};

/// Checks that index.db and data.db are regular files, that index.db has a valid header, that
/// state.xml reads back and that the whole metadata set reads back (read_db_metadata). A file
/// that is missing, cannot be read or does not parse makes the database not reusable. An error
/// in what a metadata file says (an id given twice, a time frame ending before it starts)
/// passes as the reader's exception, after a line at error level naming the file. The executor,
/// when given, reads the set as read_db_metadata_set does.
db_reuse_check_t check_db_reuse(const capture_directory_t& capture, executor_interface_t* executor = nullptr);

/// The checks of check_db_reuse before the metadata set is read, which take little time: the
/// state read back, or the rejection check_db_reuse would give (empty without a database folder).
struct db_reuse_precheck_t {
    std::optional<state_metadata_t> state;
    std::string rejection;
};
db_reuse_precheck_t precheck_db_reuse(const capture_directory_t& capture);

/// The rest of check_db_reuse, from the state precheck_db_reuse read back: what the two make
/// together is what check_db_reuse gives.
db_reuse_check_t finish_db_reuse_check(const capture_directory_t& capture, state_metadata_t state,
                                       executor_interface_t* executor = nullptr);

}
