/*
 * Prints a generated capture database as plain text, one line per record and then one per warning.
 * The argument overload checks the command line and passes a directory and optional key to the
 * other overload, which walks the streams and their records. A record's decoded value selects the
 * matching overload of record_printer_t, and the small helpers above it fix how colours, thread
 * ids, bytes and lists look. Errors go to the log, leaving `out` with nothing but the listing.
 */
#include "streams_command.hpp"

#include "test_support/capture_db_reader.hpp"
#include "test_support/db_warnings_reader.hpp"

#include "captures/capture_directory.hpp"
#include "core/hex_text.hpp"
#include "core/log_record.hpp"
#include "core/parse_integer.hpp"
#include "core/quoted_text.hpp"

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace corvane::tools {
namespace {

using namespace corvane::test;

// Pads to eight upper-case digits, so 255 becomes 0x000000FF. That is ten characters and a NUL,
// which the 16-byte buffer holds.
std::string colour(std::uint32_t value)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08" PRIX32, value);
    return text.data();
}

// The value with all bits set is shown as -1 rather than as 18446744073709551615.
std::string utid(std::uint64_t value)
{
    return value == ~std::uint64_t{0} ? "-1" : std::to_string(value);
}

// Writes two digits per byte, high half first and without separators: the bytes 0x3f 0x01 give
// "3f01", and no bytes give an empty string.
std::string bytes_hex(const std::vector<std::byte>& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        text.push_back(digits[std::to_integer<unsigned>(b) >> 4]);
        text.push_back(digits[std::to_integer<unsigned>(b) & 0xF]);
    }
    return text;
}

// Joins the formatted items with commas and no spaces, so a list stays one word in the output
// line. An empty vector gives "[]", and the values 4 and 9 give "[4,9]".
template <class Item, class Format>
std::string list(const std::vector<Item>& items, Format&& format)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += format(items[i]);
    }
    return text + "]";
}

std::string uids(const std::vector<std::uint32_t>& values)
{
    return list(values, [](std::uint32_t v) { return std::to_string(v); });
}

/// The kind and fields of each record.
struct record_printer_t {
    // std::visit needs an overload for each alternative, this one included, although
    // run_streams_command prints records without a decoded value itself, together with their
    // bytes.
    std::string operator()(const std::monostate&) const { return "raw"; }
    // A stop record leaves out the activity field, so its line has one field fewer than a start.
    std::string operator()(const db_activity_t& r) const
    {
        return std::string(r.stop ? "activity_stop" : "activity") + " slot=" + std::to_string(r.slot) +
               " device=" + std::to_string(r.device) + " utid=" + utid(r.utid) +
               (r.stop ? "" : " activity=" + std::to_string(r.activity));
    }
    // The value is itself a variant, so the same printer is applied once more to reach the
    // overload of the type inside. Timeline and scheduler records work the same way; a new
    // alternative in any of them needs an overload here to compile.
    std::string operator()(const db_annotation_t& r) const { return std::visit(*this, r); }
    std::string operator()(const db_bookmark_t& r) const
    {
        return "bookmark utid=" + utid(r.utid) + " colour=" + colour(r.colour) + " text=" + quoted(r.text);
    }
    std::string operator()(const db_text_t& r) const
    {
        return "text utid=" + utid(r.utid) + " source=" + std::to_string(r.source) +
               " channel=" + std::to_string(r.channel) + " colour=" + colour(r.colour) + " text=" + quoted(r.text);
    }
    std::string operator()(const db_channel_name_t& r) const
    {
        return "channel_name utid=" + utid(r.utid) + " source=" + std::to_string(r.source) +
               " channel=" + std::to_string(r.channel) + " group=" + std::to_string(r.group) + " name=" + quoted(r.name);
    }
    std::string operator()(const db_group_name_t& r) const
    {
        return "group_name utid=" + utid(r.utid) + " source=" + std::to_string(r.source) +
               " group=" + std::to_string(r.group) + " name=" + quoted(r.name);
    }
    std::string operator()(const db_visual_t& r) const
    {
        return "visual utid=" + utid(r.utid) + " image=" + bytes_hex(r.image);
    }
    // List items pack their parts with colons: a register is number:value:path, a chain entry
    // address:path and a value key:value. Register values and addresses go through hex(), the
    // other parts are decimal.
    std::string operator()(const db_backtrace_t& r) const
    {
        return "backtrace cpu=" + std::to_string(r.cpu) + " utid=" + utid(r.utid) +
               " classification=" + std::to_string(r.classification) + " switch_state=" + std::to_string(r.switch_state) +
               " abi=" + std::to_string(r.abi) + " registers=" + list(r.registers, [](const auto& reg) {
                   return std::to_string(reg.number) + ":" + hex(reg.value) + ":" + std::to_string(reg.path);
               }) + " aarch64_numbering=" + (r.aarch64_numbering ? "1" : "0") + " chain=" + list(r.chain, [](const auto& f) {
                   return hex(f.address) + ":" + std::to_string(f.path);
               }) + " values=" + list(r.values, [](const auto& v) {
                   return std::to_string(v.key) + ":" + std::to_string(v.value);
               }) + " duration=" + std::to_string(r.duration);
    }
    std::string operator()(const db_timeline_t& r) const { return std::visit(*this, r); }
    std::string operator()(const db_view_definition_t& r) const
    {
        return "view_definition view_uid=" + std::to_string(r.view_uid) + " process_utid=" + utid(r.process_utid) +
               " name=" + quoted(r.name);
    }
    std::string operator()(const db_track_definition_t& r) const
    {
        return "track_definition track_uid=" + std::to_string(r.track_uid) +
               " parent_track_uid=" + std::to_string(r.parent_track_uid) + " name=" + quoted(r.name);
    }
    // A whole job carries its duration, value and dependencies on one line. Where these arrive
    // separately, the start, stop and dependencies overloads below print them, and job_uid is the
    // field that ties those lines together.
    std::string operator()(const db_job_t& r) const
    {
        return "job job_uid=" + std::to_string(r.job_uid) + " track_uid=" + std::to_string(r.track_uid) +
               " duration=" + std::to_string(r.duration) + " colour=" + colour(r.colour) +
               " value=" + std::to_string(r.value) + " dependencies=" + uids(r.dependencies) + " name=" + quoted(r.name) +
               " label=" + quoted(r.label);
    }
    std::string operator()(const db_job_start_t& r) const
    {
        return "job_start job_uid=" + std::to_string(r.job_uid) + " track_uid=" + std::to_string(r.track_uid) +
               " colour=" + colour(r.colour) + " name=" + quoted(r.name) + " label=" + quoted(r.label);
    }
    std::string operator()(const db_job_stop_t& r) const { return "job_stop job_uid=" + std::to_string(r.job_uid); }
    std::string operator()(const db_job_dependencies_t& r) const
    {
        return "job_dependencies job_uid=" + std::to_string(r.job_uid) + " value=" + std::to_string(r.value) +
               " dependencies=" + uids(r.dependencies);
    }
    std::string operator()(const db_counter_value_t& r) const
    {
        return "counter device=" + std::to_string(r.device) + " utid=" + utid(r.utid) +
               " duration=" + std::to_string(r.duration) + " value=" + std::to_string(r.value);
    }
    // The state is written as 1 or 0, because std::to_string has no form for a flag that says so
    // plainly.
    std::string operator()(const db_idle_t& r) const
    {
        return "idle core=" + std::to_string(r.core) + " state=" + (r.state ? "1" : "0");
    }
    std::string operator()(const db_scheduler_t& r) const { return std::visit(*this, r); }
    std::string operator()(const db_context_switch_t& r) const
    {
        return "context_switch cpu=" + std::to_string(r.cpu) + " utid=" + utid(r.utid) + " flags=" + hex(r.flags);
    }
    std::string operator()(const db_thread_exit_t& r) const { return "thread_exit utid=" + utid(r.utid); }
    // Flags, events and the present mask are printed through hex() so that single bits can be read
    // off. The interval is optional and appears as "-" when unset, which keeps it apart from a
    // real 0.
    std::string operator()(const db_spe_t& r) const
    {
        return "spe cpu=" + std::to_string(r.cpu) + " utid=" + utid(r.utid) + " address=" + hex(r.address) +
               " path=" + std::to_string(r.path) + " pc_flags=" + hex(r.pc_flags) + " counters=" +
               list(r.counters, [](const auto& c) { return std::to_string(c.index) + ":" + std::to_string(c.value); }) +
               " events=" + hex(r.events) + " data_source=" + std::to_string(r.data_source) +
               " operation_class=" + std::to_string(r.operation_class) +
               " operation_subclass=" + std::to_string(r.operation_subclass) + " present=" + hex(r.present) +
               " interval=" + (r.interval ? std::to_string(*r.interval) : "-");
    }
};

// Directory keys come first, each followed by a slash, then the stream's own key. Directories 3
// and 7 with stream key 12 give "3/7/12"; a stream without directories gives just "12".
std::string path_text(const db_stream_path_t& stream)
{
    std::string text;
    for (const std::uint64_t key : stream.directories) {
        text += std::to_string(key) + "/";
    }
    return text + std::to_string(stream.stream_key);
}

}

int run_streams_command(const boost::filesystem::path& capture_dir, std::optional<std::uint64_t> key, std::ostream& out)
{
    const analysis::capture_directory_t directory(capture_dir);
    // Checking for the index first turns a capture that was not generated yet into a clear message
    // and exit code 1, before the reader is constructed on the database.
    if (!boost::filesystem::exists(directory.index_db)) {
        CORVANE_LOG(error) << "No capture database in " << capture_dir.string() << " (generate it first)";
        return 1;
    }
    const capture_db_reader_t reader(directory.db);
    for (const db_stream_path_t& stream : reader.streams()) {
        // The loop goes on after a match, so all streams under the same key are listed. A key that
        // matches none prints nothing and still returns 0.
        if (key && stream.key != *key) {
            continue;
        }
        // Built once per stream, as its records share it. For key 5 and path 3/7/12, a record at
        // time 1000 starts with "5 3/7/12 1000 ".
        const std::string prefix = std::to_string(stream.key) + " " + path_text(stream) + " ";
        for (const auto& record : reader.records(stream)) {
            // A record without a decoded value has no fields to show, so its stored bytes are
            // dumped in hex instead.
            out << prefix << record.time << " "
                << (std::holds_alternative<std::monostate>(record.value) ? "raw bytes=" + bytes_hex(record.bytes)
                                                                         : std::visit(record_printer_t{}, record.value))
                << "\n";
        }
    }
    // Warnings are read for the whole database and not per stream, so a listing limited to one key
    // leaves them out.
    if (key) {
        return 0;
    }
    for (const db_warning_t& warning : read_db_warnings(directory.db)) {
        out << "warning title=" << quoted(warning.title) << " category=" << warning.category
            << " severity=" << warning.severity << " text=" << quoted(warning.text) << "\n";
    }
    return 0;
}

int run_streams_command(std::span<const std::string> arguments, std::ostream& out)
{
    // Accepts the directory alone or exactly three arguments with --key in the middle. The size
    // test comes before arguments[1] is read, so a shorter list is never indexed past its end.
    if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--key")) {
        CORVANE_LOG(error) << "Usage: trelvis-capturetool streams DIR [--key K]";
        return 2;
    }
    std::optional<std::uint64_t> key;
    if (arguments.size() == 3) {
        // Only std::system_error from the parse is turned into a usage failure. It returns 2, as a
        // wrong argument count does, while a missing database returns 1.
        try {
            key = parse_unsigned(arguments[2]);
        } catch (const std::system_error&) {
            CORVANE_LOG(error) << "Not a first-level key: " << arguments[2];
            return 2;
        }
    }
    // The three arguments select the overload above, with the directory string converted to a
    // path; an unset key means all streams.
    return run_streams_command(arguments[0], key, out);
}

}
