/*
 * Reads a capture database back into plain structs. Numbered directories in the index lead to
 * streams, and a stream's entries give the place of each record in the data. The typed methods
 * find the stream under a known root key, while streams() lists what the index holds and records()
 * picks the decoder by the stream's root key. Both ways end in read_stream_records(), which
 * decodes the records one by one and refuses one that is not used up exactly. A record does not
 * name its fields, so a decoder must read them in the order they were written.
 */
#include "test_support/capture_db_reader.hpp"

#include "db/codec/codec.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <string_view>
#include <utility>

namespace corvane::test {
namespace {

namespace codec = corvane::db::codec;
using analysis::db::db_root_type_key_t;

template <typename T>
T take(codec::input_span_t& in)
{
    // Moves in past the value read, which is why the order of the take calls is the record's
    // layout. Swapping two of them shifts what follows.
    return codec::read<T>(in);
}

std::vector<std::byte> take_bytes(codec::input_span_t& in)
{
    const std::uint64_t size = codec::read_size(in);
    // Checked before the vector is made, so a damaged size gives an error and not a huge
    // allocation or a read past the end.
    if (size > in.size()) {
        throw std::runtime_error("a byte array runs past its record");
    }
    std::vector<std::byte> bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
    in = in.subspan(static_cast<std::size_t>(size));
    return bytes;
}

db_annotation_t decode_annotation(codec::input_span_t& in)
{
    // The first byte says which kind of annotation follows. It is not stored; the type held by the
    // result tells the kinds apart.
    switch (take<std::uint8_t>(in)) {
    case 0: {
        db_bookmark_t r;
        r.utid = take<std::uint64_t>(in);
        r.colour = take<std::uint32_t>(in);
        r.text = take<std::string>(in);
        return r;
    }
    case 1: {
        db_text_t r;
        r.utid = take<std::uint64_t>(in);
        r.source = take<std::uint64_t>(in);
        r.channel = take<std::int32_t>(in);
        r.colour = take<std::uint32_t>(in);
        r.text = take<std::string>(in);
        return r;
    }
    case 2: {
        db_channel_name_t r;
        r.utid = take<std::uint64_t>(in);
        r.source = take<std::uint64_t>(in);
        r.channel = take<std::int32_t>(in);
        r.group = take<std::uint32_t>(in);
        r.name = take<std::string>(in);
        return r;
    }
    case 3: {
        db_group_name_t r;
        r.utid = take<std::uint64_t>(in);
        r.source = take<std::uint64_t>(in);
        r.group = take<std::uint32_t>(in);
        r.name = take<std::string>(in);
        return r;
    }
    case 4: {
        db_visual_t r;
        r.utid = take<std::uint64_t>(in);
        // The image is kept as raw bytes; its contents are not looked at.
        r.image = take_bytes(in);
        return r;
    }
    default:
        throw std::runtime_error("unknown annotation record tag");
    }
}

db_idle_t decode_idle(codec::input_span_t& in)
{
    db_idle_t r;
    r.core = take<std::uint32_t>(in);
    const auto state = take<std::uint8_t>(in);
    // Refusing other values makes a shifted or damaged record fail here, where a plain conversion
    // to bool would turn a 7 into true.
    if (state > 1) {
        throw std::runtime_error("idle state is neither 0 nor 1");
    }
    r.state = state == 1;
    return r;
}

db_scheduler_t decode_scheduler(codec::input_span_t& in)
{
    switch (take<std::uint8_t>(in)) {
    case 0: {
        db_context_switch_t r;
        r.cpu = take<std::uint32_t>(in);
        r.utid = take<std::uint64_t>(in);
        r.flags = take<std::uint32_t>(in);
        return r;
    }
    case 1:
        // An exit record holds nothing but the utid: no cpu and no flags.
        return db_thread_exit_t{take<std::uint64_t>(in)};
    default:
        throw std::runtime_error("unknown scheduler record tag");
    }
}

/// A list count, checked against the bytes left (every item takes at least one byte).
std::uint64_t take_count(codec::input_span_t& in)
{
    const std::uint64_t count = codec::read_size(in);
    if (count > in.size()) {
        throw std::runtime_error("a list runs past its record");
    }
    return count;
}

db_spe_t decode_spe(codec::input_span_t& in)
{
    db_spe_t r;
    r.cpu = take<std::uint32_t>(in);
    r.utid = take<std::uint64_t>(in);
    r.address = take<std::uint64_t>(in);
    r.path = take<std::int64_t>(in);
    r.pc_flags = take<std::uint8_t>(in);
    // The count stands directly before its items, and the fixed fields go on after the last one,
    // so a wrong count would misread those as well.
    const std::uint64_t count = take_count(in);
    for (std::uint64_t i = 0; i < count; ++i) {
        db_spe_t::counter_t counter;
        counter.index = take<std::uint8_t>(in);
        counter.value = take<std::uint16_t>(in);
        r.counters.push_back(counter);
    }
    r.events = take<std::uint64_t>(in);
    r.data_source = take<std::uint16_t>(in);
    r.operation_class = take<std::uint8_t>(in);
    r.operation_subclass = take<std::uint8_t>(in);
    r.present = take<std::uint8_t>(in);
    // The interval is optional: a presence byte comes first, and the value follows only after a 1.
    // After a 0 nothing more is read and interval keeps its initial state.
    switch (take<std::uint8_t>(in)) {
    case 0:
        break;
    case 1:
        r.interval = take<std::int64_t>(in);
        break;
    default:
        throw std::runtime_error("interval presence is neither 0 nor 1");
    }
    return r;
}

db_backtrace_t decode_backtrace(codec::input_span_t& in)
{
    db_backtrace_t r;
    r.cpu = take<std::uint32_t>(in);
    r.utid = take<std::uint64_t>(in);
    r.classification = take<std::uint32_t>(in);
    r.switch_state = take<std::uint32_t>(in);
    r.abi = take<std::uint64_t>(in);
    // The count is read once, when the loop starts, and n then runs down to 0. Registers, chain
    // and values are three such lists, and an empty one is just a count of 0.
    for (std::uint64_t n = take_count(in); n > 0; --n) {
        db_backtrace_t::register_t reg;
        reg.number = take<std::uint64_t>(in);
        reg.value = take<std::uint64_t>(in);
        reg.path = take<std::int64_t>(in);
        r.registers.push_back(reg);
    }
    // Read between the first two lists, where the record has it. A value other than 0 counts as
    // true.
    r.aarch64_numbering = take<std::uint8_t>(in) != 0;
    for (std::uint64_t n = take_count(in); n > 0; --n) {
        db_backtrace_t::frame_t frame;
        frame.address = take<std::uint64_t>(in);
        frame.path = take<std::int64_t>(in);
        r.chain.push_back(frame);
    }
    for (std::uint64_t n = take_count(in); n > 0; --n) {
        db_backtrace_t::value_t value;
        value.key = take<std::int32_t>(in);
        value.value = take<std::int64_t>(in);
        r.values.push_back(value);
    }
    r.duration = take<std::int64_t>(in);
    return r;
}

// Decodes the records of one stream and returns them in stream order, without sorting. name is
// used just in error texts. The first bad record throws, so a caller gets the whole stream or
// nothing.
template <typename T, typename Decode>
std::vector<capture_db_record_t<T>> read_stream_records(const capture_db_reader_t::root_t& root, std::uint64_t stream,
                                                        std::string_view name, Decode&& decode)
{
    auto entries = root.read_stream(stream);
    std::vector<capture_db_record_t<T>> records;
    while (const auto entry = entries.next()) {
        const std::span<const std::byte> bytes = root.get_span(entry->offset, entry->length);
        // The decoder moves this second span forward, while bytes keeps the full extent for the
        // copy made below.
        codec::input_span_t in = bytes;
        capture_db_record_t<T> record;
        // The index entry holds the time and the sequence number; the record's own bytes do not
        // repeat them for the decoders.
        record.time = entry->key0;
        record.sequence = entry->key1;
        try {
            record.value = decode(in);
        }
        catch (const std::exception& e) {
            // The decoders' errors do not say which kind of record failed, so the name is put in
            // front here.
            throw std::runtime_error(std::string(name) + " record does not decode: " + e.what());
        }
        // Reads can succeed and still be wrong. Bytes left over show that the decoder and the
        // record disagree about the layout.
        if (!in.empty()) {
            throw std::runtime_error(std::string(name) + " record has bytes after its last field");
        }
        // The undecoded bytes are kept too, so a caller can compare the exact encoding as well as
        // the values.
        record.bytes.assign(bytes.begin(), bytes.end());
        records.push_back(std::move(record));
    }
    return records;
}

// Reads the stream that lies under the key machine in the given directory. The key is a plain
// number, and timeline_records() passes a stream key in its place.
template <typename T, typename Decode>
std::vector<capture_db_record_t<T>> read_directory_records(const capture_db_reader_t::root_t& root,
                                                           std::uint64_t directory,
                                                           std::string_view name,
                                                           Decode&& decode,
                                                           std::uint64_t machine = 0)
{
    return read_stream_records<T>(root, corvane::db::read::find_child(root.stream_map(), directory, machine), name,
                                  decode);
}

// For kinds whose streams lie directly below the first-level directory. Counters and timelines lie
// deeper and find their directory themselves.
template <typename T, typename Decode>
std::vector<capture_db_record_t<T>> read_records(const capture_db_reader_t::root_t& root,
                                                 db_root_type_key_t key,
                                                 std::string_view name,
                                                 Decode&& decode,
                                                 std::uint64_t machine = 0)
{
    return read_directory_records<T>(root, root.find_child(key), name, decode, machine);
}

db_counter_value_t decode_counter_value(codec::input_span_t& in)
{
    db_counter_value_t r;
    r.device = take<std::uint32_t>(in);
    r.utid = take<std::uint64_t>(in);
    r.duration = take<std::int64_t>(in);
    r.value = take<std::int64_t>(in);
    return r;
}

db_activity_t decode_activity(codec::input_span_t& in)
{
    db_activity_t r;
    const auto kind = take<std::uint8_t>(in);
    if (kind > 1) {
        throw std::runtime_error("unknown activity record kind");
    }
    r.stop = kind == 1;
    r.slot = take<std::uint32_t>(in);
    r.device = take<std::uint32_t>(in);
    r.utid = take<std::uint64_t>(in);
    // A stop record ends after the utid. Reading an activity there would run past the record, so
    // the field keeps its initial value; slot, which both kinds carry, is read above.
    if (!r.stop) {
        r.activity = take<std::uint32_t>(in);
    }
    return r;
}

db_timeline_t decode_timeline(codec::input_span_t& in)
{
    // The tag selects one of six layouts. Views and tracks are definitions, and the jobs after
    // them refer to a track by track_uid.
    switch (take<std::uint8_t>(in)) {
    case 0: {
        db_view_definition_t r;
        r.view_uid = take<std::uint32_t>(in);
        r.process_utid = take<std::uint64_t>(in);
        r.name = take<std::string>(in);
        return r;
    }
    case 1: {
        db_track_definition_t r;
        r.track_uid = take<std::uint32_t>(in);
        r.parent_track_uid = take<std::uint32_t>(in);
        r.name = take<std::string>(in);
        return r;
    }
    case 2: {
        // A complete job with its duration. Value and dependencies stand before the two texts.
        db_job_t r;
        r.job_uid = take<std::uint32_t>(in);
        r.track_uid = take<std::uint32_t>(in);
        r.duration = take<std::int64_t>(in);
        r.colour = take<std::uint32_t>(in);
        r.value = take<std::uint32_t>(in);
        r.dependencies = take<std::vector<std::uint32_t>>(in);
        r.name = take<std::string>(in);
        r.label = take<std::string>(in);
        return r;
    }
    case 3: {
        // A job whose end is not known yet: it has no duration, value or dependencies. A stop
        // record with the same job_uid ends it, and a dependencies record can supply the rest.
        db_job_start_t r;
        r.job_uid = take<std::uint32_t>(in);
        r.track_uid = take<std::uint32_t>(in);
        r.colour = take<std::uint32_t>(in);
        r.name = take<std::string>(in);
        r.label = take<std::string>(in);
        return r;
    }
    case 4:
        // The stop holds just the job_uid; its time is that of the index entry.
        return db_job_stop_t{take<std::uint32_t>(in)};
    case 5: {
        db_job_dependencies_t r;
        r.job_uid = take<std::uint32_t>(in);
        r.value = take<std::uint32_t>(in);
        r.dependencies = take<std::vector<std::uint32_t>>(in);
        return r;
    }
    default:
        throw std::runtime_error("unknown timeline record tag");
    }
}

/// The records under a first-level key: their name, as errors give it, and their decoder.
struct record_kind_t {
    std::string_view name;
    // A plain function pointer, so what is stored here cannot capture anything.
    db_record_t (*decode)(codec::input_span_t&);
};

// Gives the decoders, which return different types, the one signature that record_kind_t holds.
// The decoder is a template argument because a function pointer has no place to carry it.
template <auto Decode>
db_record_t decode_as_record(codec::input_span_t& in)
{
    return Decode(in);
}

record_kind_t record_kind(std::uint64_t key)
{
    // Keys that share a record layout share a decoder. The key comes from the index and may match
    // no case, in which event the raw kind below is returned.
    switch (static_cast<db_root_type_key_t>(key)) {
    case db_root_type_key_t::annotation_activity:
    case db_root_type_key_t::capture_activity:
    case db_root_type_key_t::tracepoint_activity:
        return {"activity", decode_as_record<decode_activity>};
    case db_root_type_key_t::annotations:
        return {"annotation", decode_as_record<decode_annotation>};
    case db_root_type_key_t::backtrace_samples:
        return {"backtrace", decode_as_record<decode_backtrace>};
    case db_root_type_key_t::timeline:
        return {"timeline", decode_as_record<decode_timeline>};
    case db_root_type_key_t::annotation_counters:
    case db_root_type_key_t::capture_counters:
    case db_root_type_key_t::atrace_counters:
    case db_root_type_key_t::tracepoint_counters:
        return {"counter value", decode_as_record<decode_counter_value>};
    case db_root_type_key_t::idle:
        return {"idle", decode_as_record<decode_idle>};
    case db_root_type_key_t::scheduler:
        return {"scheduler", decode_as_record<decode_scheduler>};
    case db_root_type_key_t::spe_samples:
        return {"spe", decode_as_record<decode_spe>};
    }
    // Skips to the end of the record so that the check for leftover bytes passes. The contents are
    // still to be had from the record's bytes.
    return {"raw", [](codec::input_span_t& in) -> db_record_t {
                in = in.subspan(in.size());
                return std::monostate{};
            }};
}

/// The keys of a directory's children in ascending order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_children(
    const std::unordered_map<std::uint64_t, std::uint64_t>& children)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted(children.begin(), children.end());
    // An unordered_map has no fixed order, so sorting makes the result the same from run to run.
    // Pairs compare by key first, and the keys of a map are unique, so the ids do not decide.
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

/// The streams below a first-level directory in path order; walked with a stack of its own, as
/// a damaged index may nest directories as deep as it is long.
void add_streams(const capture_db_reader_t::root_t& root, std::uint64_t key, std::vector<db_stream_path_t>& streams)
{
    struct pending_t {
        std::uint64_t directory;
        // The keys that lead from the first-level directory down to this one, empty for the
        // first-level directory itself.
        std::vector<std::uint64_t> path;
    };
    std::vector<pending_t> pending{{root.find_child(corvane::db::root_id, key), {}}};
    while (!pending.empty()) {
        // Moved out before pop_back destroys the element; the pushes below may also move the
        // vector's storage.
        pending_t next = std::move(pending.back());
        pending.pop_back();
        // A directory's own streams are listed before those of its subdirectories.
        for (const auto& [stream_key, id] : sorted_children(root.child_streams(next.directory))) {
            streams.push_back({key, next.path, stream_key, id});
        }
        const auto directories = sorted_children(root.child_directories(next.directory));
        // Pushed from the highest key down, so the lowest is on top and comes off first. Of
        // children 1, 2 and 3, the whole tree under 1 is finished before 2 is started.
        for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
            std::vector<std::uint64_t> path = next.path;
            path.push_back(it->first);
            pending.push_back({it->second, std::move(path)});
        }
    }
}

}

capture_db_reader_t::capture_db_reader_t(const boost::filesystem::path& db_folder)
    : database(corvane::db::read::open_db_root<db_root_type_key_t>(db_folder / "index.db", db_folder / "data.db"))
{
}

std::vector<capture_db_record_t<db_annotation_t>> capture_db_reader_t::annotations() const
{
    return read_records<db_annotation_t>(database, db_root_type_key_t::annotations, "annotation", decode_annotation);
}

std::vector<capture_db_record_t<db_idle_t>> capture_db_reader_t::idle() const
{
    return read_records<db_idle_t>(database, db_root_type_key_t::idle, "idle", decode_idle);
}

std::vector<capture_db_record_t<db_scheduler_t>> capture_db_reader_t::scheduler() const
{
    return read_records<db_scheduler_t>(database, db_root_type_key_t::scheduler, "scheduler", decode_scheduler);
}

std::vector<capture_db_record_t<db_backtrace_t>> capture_db_reader_t::backtraces(std::uint64_t machine) const
{
    // machine selects the stream below the backtrace directory; the other typed readers of this
    // kind use the default, 0.
    return read_records<db_backtrace_t>(database, db_root_type_key_t::backtrace_samples, "backtrace", decode_backtrace,
                                        machine);
}

std::vector<capture_db_record_t<db_spe_t>> capture_db_reader_t::spe() const
{
    return read_records<db_spe_t>(database, db_root_type_key_t::spe_samples, "spe", decode_spe);
}

std::vector<capture_db_record_t<std::monostate>> capture_db_reader_t::raw_records(db_root_type_key_t key) const
{
    // Takes a key of the caller's choice and decodes nothing. Emptying the span keeps the leftover
    // check from refusing the records; their contents are in bytes.
    return read_records<std::monostate>(database, key, "raw", [](codec::input_span_t& in) {
        in = in.subspan(in.size());
        return std::monostate{};
    });
}

std::vector<capture_db_record_t<db_timeline_t>> capture_db_reader_t::timeline_records(std::uint64_t view_index,
                                                                                    std::uint64_t stream) const
{
    // The path is the timeline key, then 0, then the view index, and last the stream key. The
    // variable holds the id of the directory under 0, not a machine number.
    const std::uint64_t machine = database.find_child(database.find_child(db_root_type_key_t::timeline), 0);
    return read_directory_records<db_timeline_t>(database, database.find_child(machine, view_index), "timeline",
                                                 decode_timeline, stream);
}

std::vector<db_stream_path_t> capture_db_reader_t::streams() const
{
    std::vector<db_stream_path_t> streams;
    // Streams below one key are sorted by path, but the keys themselves come in the order
    // first_level_keys() gives.
    for (const std::uint32_t key : database.first_level_keys()) {
        add_streams(database, key, streams);
    }
    return streams;
}

std::vector<capture_db_record_t<db_record_t>> capture_db_reader_t::records(const db_stream_path_t& stream) const
{
    // The path's root key chooses the decoder and its stream id finds the data; the keys in
    // between are not used. Ids belong to one index, so the path must come from streams() of the
    // same database.
    const record_kind_t kind = record_kind(stream.key);
    return read_stream_records<db_record_t>(database, stream.stream_id, kind.name, kind.decode);
}

std::vector<capture_db_record_t<db_counter_value_t>> capture_db_reader_t::counter_values(db_root_type_key_t key,
                                                                                         std::uint32_t counter_key) const
{
    // Counters lie one level deeper: the root key, then the counter key, then stream 0.
    const std::uint64_t directory = database.find_child(database.find_child(key), counter_key);
    return read_directory_records<db_counter_value_t>(database, directory, "counter value", decode_counter_value);
}

std::vector<capture_db_record_t<db_activity_t>> capture_db_reader_t::activities(db_root_type_key_t key,
                                                                                std::uint32_t counter_key) const
{
    // Activities use the same three levels as counter values. The root key should be one whose
    // records are activities, as the decoder is fixed here.
    const std::uint64_t directory = database.find_child(database.find_child(key), counter_key);
    return read_directory_records<db_activity_t>(database, directory, "activity", decode_activity);
}

bool capture_db_reader_t::has_counter(db_root_type_key_t key, std::uint32_t counter_key) const
{
    // Directory 0 is the root, whose children are the first-level keys. A missing root key gives
    // false here. The counter counts as present once its directory exists, even if that holds no
    // records.
    const auto& top = database.child_directories(0);
    const auto it = top.find(static_cast<std::uint64_t>(key));
    return it != top.end() && database.child_directories(it->second).count(counter_key) != 0;
}

}
