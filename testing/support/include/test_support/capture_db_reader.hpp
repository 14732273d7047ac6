#pragma once

#include "analysis/db/db_root_type_key.hpp"

#include "db/read/db_root_base.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::test {

// Decoded records of a capture database's fixed streams, as tests compare them.

struct db_bookmark_t {
    std::uint64_t utid = 0;
    std::uint32_t colour = 0;
    std::string text;
    friend bool operator==(const db_bookmark_t&, const db_bookmark_t&) = default;
};

struct db_text_t {
    std::uint64_t utid = 0;
    std::uint64_t source = 0;
    std::int32_t channel = 0;
    std::uint32_t colour = 0;
    std::string text;
    friend bool operator==(const db_text_t&, const db_text_t&) = default;
};

struct db_channel_name_t {
    std::uint64_t utid = 0;
    std::uint64_t source = 0;
    std::int32_t channel = 0;
    std::uint32_t group = 0;
    std::string name;
    friend bool operator==(const db_channel_name_t&, const db_channel_name_t&) = default;
};

struct db_group_name_t {
    std::uint64_t utid = 0;
    std::uint64_t source = 0;
    std::uint32_t group = 0;
    std::string name;
    friend bool operator==(const db_group_name_t&, const db_group_name_t&) = default;
};

struct db_visual_t {
    std::uint64_t utid = 0;
    std::vector<std::byte> image;
    friend bool operator==(const db_visual_t&, const db_visual_t&) = default;
};

/// Annotation records (key 4), alternatives in tag order.
using db_annotation_t = std::variant<db_bookmark_t, db_text_t, db_channel_name_t, db_group_name_t, db_visual_t>;

/// Idle records (key 11).
struct db_idle_t {
    std::uint32_t core = 0;
    bool state = false;
    friend bool operator==(const db_idle_t&, const db_idle_t&) = default;
};

struct db_context_switch_t {
    std::uint32_t cpu = 0;
    std::uint64_t utid = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const db_context_switch_t&, const db_context_switch_t&) = default;
};

struct db_thread_exit_t {
    std::uint64_t utid = 0;
    friend bool operator==(const db_thread_exit_t&, const db_thread_exit_t&) = default;
};

/// Scheduler records (key 12), alternatives in tag order.
using db_scheduler_t = std::variant<db_context_switch_t, db_thread_exit_t>;

/// Backtrace sample records (key 5).
struct db_backtrace_t {
    struct register_t {
        std::uint64_t number = 0;
        std::uint64_t value = 0;
        std::int64_t path = -1;
        friend bool operator==(const register_t&, const register_t&) = default;
    };
    struct frame_t {
        std::uint64_t address = 0;
        std::int64_t path = -1;
        friend bool operator==(const frame_t&, const frame_t&) = default;
    };
    struct value_t {
        std::int32_t key = 0;
        std::int64_t value = 0;
        friend bool operator==(const value_t&, const value_t&) = default;
    };
    std::uint32_t cpu = 0;
    std::uint64_t utid = 0;
    std::uint32_t classification = 0;
    std::uint32_t switch_state = 0;
    std::uint64_t abi = 0;
    std::vector<register_t> registers;
    bool aarch64_numbering = false;
    std::vector<frame_t> chain;
    std::vector<value_t> values;
    std::int64_t duration = 0;
    friend bool operator==(const db_backtrace_t&, const db_backtrace_t&) = default;
};

/// Counter value records (keys 7 to 10, one stream per counter key).
struct db_counter_value_t {
    std::uint32_t device = 0;
    /// All ones for a value of no thread.
    std::uint64_t utid = 0;
    std::int64_t duration = 0;
    std::int64_t value = 0;
    friend bool operator==(const db_counter_value_t&, const db_counter_value_t&) = default;
};

/// Activity records (keys 0, 1 and 3, one stream per counter key); a stop has no activity.
struct db_activity_t {
    bool stop = false;
    std::uint32_t slot = 0;
    std::uint32_t device = 0;
    std::uint64_t utid = 0;
    std::uint32_t activity = 0;
    friend bool operator==(const db_activity_t&, const db_activity_t&) = default;
};

/// SPE sample records (key 13).
struct db_spe_t {
    struct counter_t {
        std::uint8_t index = 0;
        std::uint16_t value = 0;
        friend bool operator==(const counter_t&, const counter_t&) = default;
    };
    std::uint32_t cpu = 0;
    std::uint64_t utid = 0;
    std::uint64_t address = 0;
    std::int64_t path = -1;
    std::uint8_t pc_flags = 0;
    std::vector<counter_t> counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    std::uint8_t present = 0;
    std::optional<std::int64_t> interval;
    friend bool operator==(const db_spe_t&, const db_spe_t&) = default;
};

/// Timeline view definitions (key 6, tag 0); the process utid is all ones without a process.
struct db_view_definition_t {
    std::uint32_t view_uid = 0;
    std::uint64_t process_utid = 0;
    std::string name;
    friend bool operator==(const db_view_definition_t&, const db_view_definition_t&) = default;
};

struct db_track_definition_t {
    std::uint32_t track_uid = 0;
    std::uint32_t parent_track_uid = 0;
    std::string name;
    friend bool operator==(const db_track_definition_t&, const db_track_definition_t&) = default;
};

struct db_job_t {
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::int64_t duration = 0;
    std::uint32_t colour = 0;
    std::uint32_t value = 0;
    std::vector<std::uint32_t> dependencies;
    std::string name;
    std::string label;
    friend bool operator==(const db_job_t&, const db_job_t&) = default;
};

struct db_job_start_t {
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::uint32_t colour = 0;
    std::string name;
    std::string label;
    friend bool operator==(const db_job_start_t&, const db_job_start_t&) = default;
};

struct db_job_stop_t {
    std::uint32_t job_uid = 0;
    friend bool operator==(const db_job_stop_t&, const db_job_stop_t&) = default;
};

struct db_job_dependencies_t {
    std::uint32_t job_uid = 0;
    std::uint32_t value = 0;
    std::vector<std::uint32_t> dependencies;
    friend bool operator==(const db_job_dependencies_t&, const db_job_dependencies_t&) = default;
};

/// Timeline records (key 6), alternatives in tag order.
using db_timeline_t = std::variant<db_view_definition_t, db_track_definition_t, db_job_t, db_job_start_t,
                                   db_job_stop_t, db_job_dependencies_t>;

/// A record as the first-level directory of its stream decodes it; the bytes alone (monostate)
/// under a key without records of its own.
using db_record_t = std::variant<std::monostate, db_activity_t, db_annotation_t, db_backtrace_t, db_timeline_t,
                                 db_counter_value_t, db_idle_t, db_scheduler_t, db_spe_t>;

/// Where a stream sits: its first-level key, the keys of the directories between that directory
/// and the stream, and the stream's own key.
struct db_stream_path_t {
    std::uint64_t key = 0;
    std::vector<std::uint64_t> directories;
    std::uint64_t stream_key = 0;
    std::uint64_t stream_id = 0;
    friend bool operator==(const db_stream_path_t&, const db_stream_path_t&) = default;
};

/// One record with its index keys and its bytes in data.db.
template <typename T>
struct capture_db_record_t {
    std::int64_t time = 0;
    std::uint64_t sequence = 0;
    T value{};
    std::vector<std::byte> bytes;
};

/// Reads a capture database folder (index.db and data.db) through the database reader and
/// decodes the records of the machine's fixed streams in index order. A record that does not
/// decode exactly, to its last byte, throws std::runtime_error naming the stream.
class capture_db_reader_t {
public:
    using root_t = corvane::db::read::db_root_base_t<analysis::db::db_root_type_key_t>;

    explicit capture_db_reader_t(const boost::filesystem::path& db_folder);

    std::vector<capture_db_record_t<db_annotation_t>> annotations() const;
    std::vector<capture_db_record_t<db_idle_t>> idle() const;
    std::vector<capture_db_record_t<db_scheduler_t>> scheduler() const;
    /// The backtrace records of one machine's stream (0 the primary machine).
    std::vector<capture_db_record_t<db_backtrace_t>> backtraces(std::uint64_t machine = 0) const;

    /// The counter values of one counter key under a first-level directory (7 to 10).
    std::vector<capture_db_record_t<db_counter_value_t>> counter_values(analysis::db::db_root_type_key_t key,
                                                                        std::uint32_t counter_key) const;
    /// The activity records of one counter key under a first-level directory (0, 1 or 3).
    std::vector<capture_db_record_t<db_activity_t>> activities(analysis::db::db_root_type_key_t key,
                                                               std::uint32_t counter_key) const;
    /// Whether the first-level directory has a directory for the counter key.
    bool has_counter(analysis::db::db_root_type_key_t key, std::uint32_t counter_key) const;
    /// The SPE records of the primary machine.
    std::vector<capture_db_record_t<db_spe_t>> spe() const;

    /// The records of stream 0 (definitions) or 1 (jobs) of a timeline view index of the primary
    /// machine (key 6).
    std::vector<capture_db_record_t<db_timeline_t>> timeline_records(std::uint64_t view_index,
                                                                     std::uint64_t stream) const;

    /// Every stream of the database, by first-level key, then directory keys (a directory's own
    /// streams before those of its subdirectories), then stream key.
    std::vector<db_stream_path_t> streams() const;
    /// The records of one stream, decoded by its first-level key.
    std::vector<capture_db_record_t<db_record_t>> records(const db_stream_path_t& stream) const;

    /// The undecoded records of the machine's stream directly under a first-level directory.
    std::vector<capture_db_record_t<std::monostate>> raw_records(analysis::db::db_root_type_key_t key) const;

    const root_t& root() const noexcept { return database; }

private:
    root_t database;
};

}
