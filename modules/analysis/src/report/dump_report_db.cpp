/*
 * Prints a report database as text: the metadata tokens first, then the samples under their
 * machine and thread. The report kind selects both the samples directory to look in and the
 * decoder for its records. Each thread has a stream of index entries, and each entry leads to the
 * bytes of one record, which are decoded and written on one line.
 */
#include "analysis/report/dump_report_db.hpp"

#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/report_spe_record.hpp"
#include "analysis/report/metadata_token.hpp"
#include "analysis/report/report_db_root.hpp"

#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"

#include <cstdio>
#include <ostream>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane::analysis::report {

namespace {

// Indexed by the token kind, so the order here must follow the kind numbers that
// decode_metadata_token takes.
constexpr const char* token_names[] = {
    "unknown_image_symbol", "kernel_symbol", "image_symbol", "column", "metric_counter", "counter_column",
};

// Marks a text for the escaping operator below; a bare string_view would be written as it is. It
// only borrows the characters.
struct quoted_t {
    std::string_view text;
};

std::ostream& operator<<(std::ostream& out, quoted_t q)
{
    out << '"';
    for (const char c : q.text) {
        // Where char is signed, bytes from 0x80 up would be negative and print with extra digits.
        // As unsigned values, the UTF-8 bytes of an accented e come out as \xc3\xa9.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        }
        else if (b < 0x20 || b >= 0x7F) {
            // Room for a backslash, the x, two hex digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out << escaped;
        }
        else {
            out << c;
        }
    }
    return out << '"';
}

template <typename E>
std::uint64_t raw(E value)
{
    return static_cast<std::uint64_t>(value);
}

// Visitor for the decoded token: each overload adds its fields after the token name, which is
// already written, so each starts with a space. std::visit needs a match for every alternative, so
// a new token type does not compile until it is handled here.
struct token_printer_t {
    std::ostream& out;

    void operator()(const unknown_image_symbol_token_t& t) const { out << " uid=" << raw(t.uid); }
    void operator()(const kernel_symbol_token_t& t) const
    {
        out << " uid=" << raw(t.uid) << " vm=" << t.vm << " module=" << quoted_t{t.module} << " name=" << quoted_t{t.name};
    }
    void operator()(const image_symbol_token_t& t) const
    {
        out << " uid=" << raw(t.uid) << " inlined_into=" << raw(t.inlined_into_uid) << " image=" << raw(t.image_uid)
            << " symbol=" << raw(t.symbol_uid) << " inlined=" << raw(t.inlined_uid)
            << " image_name=" << quoted_t{t.image_name} << " entry_name=" << quoted_t{t.entry_name} << " hash=0x"
            << std::hex << t.metadata_hash << std::dec;
    }
    void operator()(const column_token_t& t) const
    {
        out << " uid=" << raw(t.uid) << " group=" << quoted_t{t.group} << " title=" << quoted_t{t.title};
    }
    void operator()(const metric_counter_token_t& t) const
    {
        out << " uid=" << raw(t.uid) << " key=" << t.counter_key;
    }
    void operator()(const counter_column_token_t& t) const
    {
        out << " uid=" << raw(t.uid) << " group=" << quoted_t{t.group} << " title=" << quoted_t{t.title}
            << " cpu_id=0x" << std::hex << t.cpu_id << " value=0x" << t.counter_value << std::dec;
    }
};

void print_tokens(const report_db_root_t& root, std::uint64_t samples, std::ostream& out)
{
    std::uint64_t index = 0;
    for (const corvane::db::db_record_reference_t& token : root.record_references(samples)) {
        // Counted before the kind is checked, so unknown tokens take a number too and the
        // numbering follows the stored order.
        out << "token " << index++ << ' ';
        if (token.kind >= std::size(token_names)) {
            // Printed, not decoded, so that a database with a kind this program does not know
            // can still be looked at.
            out << "kind=" << token.kind << " length=" << token.length << '\n';
            continue;
        }
        out << token_names[token.kind];
        std::visit(token_printer_t{out}, decode_metadata_token(token.kind, root.get_span(token.offset, token.length)));
        out << '\n';
    }
}

void print_sample(const corvane::db::l1_value_index_entry_t& entry, const profile::report_sample_t& sample, std::ostream& out)
{
    out << "    time=" << entry.key0 << " source=" << sample.source << " class=" << sample.classification << " frames=";
    // Empty before the first item and a comma after it, so two frames print as 7:0x10,9:0x2c and
    // an empty list prints nothing.
    const char* separator = "";
    for (const profile::report_frame_t& frame : sample.frames) {
        // std::hex stays in force until it is changed, so without std::dec the next frame's key
        // would print in hex.
        out << separator << raw(frame.key) << ":0x" << std::hex << frame.offset << std::dec;
        separator = ",";
    }
    out << " pairs=";
    separator = "";
    for (const profile::report_column_value_t& pair : sample.pairs) {
        out << separator << raw(pair.column) << ':' << pair.value;
        separator = ",";
    }
    out << '\n';
}

void print_spe_record(const corvane::db::l1_value_index_entry_t& entry,
                      const profile::report_spe_record_t& record,
                      std::ostream& out)
{
    const profile::spe_sample_values_t& v = record.values;
    // The unsigned{} wrappers here and below make narrow fields print as numbers; the stream
    // writes an 8-bit integer as a character.
    out << "    time=" << entry.key0 << " source=" << record.source << " frame=" << raw(record.frame.key) << ":0x"
        << std::hex << record.frame.offset << " top=0x" << unsigned{v.pc_top_byte} << std::dec << " counters=";
    const char* separator = "";
    for (const profile::spe_counter_t& counter : v.counters) {
        out << separator << unsigned{counter.index} << ':' << counter.value;
        separator = ",";
    }
    out << " events=0x" << std::hex << v.events << std::dec << " data_source=" << v.data_source
        << " class=" << unsigned{v.operation_class} << " subclass=0x" << std::hex << unsigned{v.operation_subclass}
        << " presence=0x" << unsigned{v.presence} << std::dec << " delta=";
    // A missing delta prints as none, which keeps it apart from a delta of 0.
    if (v.time_delta) {
        out << *v.time_delta;
    }
    else {
        out << "none";
    }
    out << '\n';
}

// Collects the keys in an ordered set, so machines and threads print in ascending order whatever
// the order of the map.
template <typename Map>
std::set<std::uint64_t> keys_of(const Map& map)
{
    std::set<std::uint64_t> keys;
    for (const auto& [key, id] : map) {
        keys.insert(key);
    }
    return keys;
}

}

void dump_report_db(const boost::filesystem::path& report_dir, report_kind_t kind, std::ostream& out)
{
    // index.db first, so that a folder without a database is named by its index.
    auto metadata =
        corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(report_dir / "index.db"));
    const auto root = make_report_db_root(corvane::db::read::db_page_mmap_file_t::open(report_dir / "data.db"), std::move(metadata));
    const auto& top = root->child_directories(corvane::db::root_id);
    // The token references are filed under the samples directory too, so without that directory
    // there is nothing to print, not even tokens.
    const auto samples_it = top.find(samples_directory_key(kind));
    if (samples_it == top.end()) {
        out << "no samples\n";
        return;
    }
    const std::uint64_t samples = samples_it->second;
    print_tokens(*root, samples, out);
    for (const std::uint64_t machine : keys_of(root->child_directories(samples))) {
        out << "machine " << machine << '\n';
        // keys_of keeps only the keys, so the id is looked up again; the key comes from this same
        // directory and is therefore present.
        const std::uint64_t machine_directory = root->find_child(samples, machine);
        for (const std::uint64_t thread : keys_of(root->child_streams(machine_directory))) {
            out << "  thread " << thread << '\n';
            const std::uint64_t stream = corvane::db::read::find_child(root->stream_map(), machine_directory, thread);
            auto reader = root->read_stream<corvane::db::l1_value_index_entry_t>(stream);
            while (const auto entry = reader.next()) {
                // The entry holds the time and the place of the record; the record itself lies
                // elsewhere in the data, at this offset and length.
                const std::span<const std::byte> bytes = root->get_span(entry->offset, entry->length);
                // The kind alone picks the decoder, so the caller's kind has to fit the database
                // in the folder.
                if (kind == report_kind_t::spe) {
                    print_spe_record(*entry, profile::decode_report_spe_record(bytes), out);
                }
                else {
                    print_sample(*entry, profile::decode_report_sample(bytes), out);
                }
            }
        }
    }
}

}
