/*
 * Walks a database through the reader and prints it as indented text. dump_db opens the index and
 * data files once and runs two dumper_t walks over the same root: the first has no output stream
 * and only reads, the second prints and supplies the counts for the closing summary line. Within a
 * walk, directories come off an explicit stack, and the references of each, then its streams with
 * their entries, are handled before its child directories are taken up.
 */
#include "db_dump.hpp"

#include "db/read/db_root_base.hpp"

#include <algorithm>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::db::tools {
namespace {

using root_t = read::db_root_base_t<std::uint64_t>;

struct totals_t {
    std::uint64_t directories = 0;
    std::uint64_t streams = 0;
    std::uint64_t l0_entries = 0;
    std::uint64_t entries = 0;
    std::uint64_t references = 0;
};

/// Hash maps come out in no particular order; the dump lists children by key.
std::map<std::uint64_t, std::uint64_t> by_key(const std::unordered_map<std::uint64_t, std::uint64_t>& children)
{
    return {children.begin(), children.end()};
}

/// A record's first bytes in hexadecimal: a damaged length may claim most of data.db.
constexpr std::size_t shown_record_bytes = 64;

// Gives two digits per byte for the first 64 bytes at most; a longer record ends with its full
// length. A record of 100 bytes gives 128 digits and then "... (100 bytes)", an empty one gives an
// empty string.
std::string hex(std::span<const std::byte> bytes)
{
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (const auto b : bytes.first(std::min(bytes.size(), shown_record_bytes))) {
        // std::byte has no stream output, hence the cast. setw lasts for one value only and must
        // be repeated, so that 0x0a prints as 0a rather than a.
        out << std::setw(2) << static_cast<unsigned>(b);
    }
    if (bytes.size() > shown_record_bytes) {
        // The stream is still in hexadecimal mode here; without std::dec a length of 100 would
        // read as 64.
        out << "... (" << std::dec << bytes.size() << " bytes)";
    }
    return out.str();
}

class dumper_t {
public:
    /// Without an output stream the walk only checks: every span and entry is read, nothing printed.
    dumper_t(const root_t& db_root, bool five_fields, std::ostream* output)
        : root(db_root), report_form(five_fields), out(output)
    {
    }

    // The root itself is neither printed nor counted as a directory. Its streams and the lines of
    // its child directories are at depth 0, and the contents of those children at depth 1.
    totals_t run()
    {
        // Depth first without recursion: a hostile index.db may nest directories very deeply.
        struct pending_t {
            std::uint64_t id;
            std::uint64_t key;
            std::uint64_t parent;
            int depth;
        };
        std::vector<pending_t> stack;
        contents(root_id, 0, stack);
        while (!stack.empty()) {
            // Copied, not referenced: the entry is popped at once, and contents() may push and
            // reallocate the stack.
            const pending_t dir = stack.back();
            stack.pop_back();
            ++totals.directories;
            if (out != nullptr) {
                indent(dir.depth) << "directory " << dir.id << " key " << dir.key << " parent " << dir.parent << "\n";
            }
            contents(dir.id, dir.depth + 1, stack);
        }
        return totals;
    }

private:
    /// Prints a directory's references and streams and queues its child directories.
    template <typename Stack>
    void contents(std::uint64_t id, int depth, Stack& stack)
    {
        references(id, depth);
        for (const auto& [key, stream_id] : by_key(root.child_streams(id))) {
            stream(stream_id, key, depth);
        }
        const auto children = by_key(root.child_directories(id));
        // Pushed from the highest key down, because the last one pushed is popped first. Children
        // 1, 2 and 5 go on as 5, 2, 1 and come off as 1, 2, 5, each followed by its whole subtree
        // before the next.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            stack.push_back({it->second, it->first, id, depth});
        }
    }

    void references(std::uint64_t id, int depth)
    {
        for (const auto& ref : root.record_references(id)) {
            ++totals.references;
            // Fetched before the output test, so that the silent pass covers the record's range as
            // well.
            const auto record = root.get_span(ref.offset, ref.length);
            if (out != nullptr) {
                indent(depth) << "reference kind " << ref.kind << " offset " << ref.offset << " length " << ref.length
                              << " record " << hex(record) << "\n";
            }
        }
    }

    void stream(std::uint64_t id, std::uint64_t key, int depth)
    {
        ++totals.streams;
        if (out != nullptr) {
            indent(depth) << "stream " << id << " key " << key << "\n";
        }
        references(id, depth + 1);
        for (const auto& l0 : root.l0_entries(id)) {
            ++totals.l0_entries;
            if (out == nullptr) {
                continue;
            }
            indent(depth + 1) << "l0 first " << l0.first.key0 << ":" << l0.first.key1 << " last " << l0.last.key0 << ":"
                              << l0.last.key1 << " block " << l0.l1_offset.offset << "+" << l0.l1_offset.size << "\n";
        }
        // The entry type must match the form the streams were written in; the choice comes from
        // the caller, not from the database.
        if (report_form) {
            entries<l1_value_index_entry_t>(id, depth + 1);
        }
        else {
            entries<l1_index_entry_t>(id, depth + 1);
        }
    }

    template <typename Entry>
    void entries(std::uint64_t id, int depth)
    {
        auto reader = root.read_stream<Entry>(id);
        while (const auto e = reader.next()) {
            ++totals.entries;
            const auto record = root.get_span(e->offset, e->length);
            if (out == nullptr) {
                continue;
            }
            auto& line = indent(depth) << "entry " << e->key0 << ":" << e->key1 << " at " << e->offset << "+" << e->length;
            // Decided at compile time, so the instantiation for other entries never has to name a
            // value member.
            if constexpr (Entry::field_count == 5) {
                line << " value " << e->value;
            }
            line << " record " << hex(record) << "\n";
        }
    }

    // Needs a non-null out, so every caller tests it first. Depth 3 gives six spaces.
    std::ostream& indent(int depth) { return *out << std::string(static_cast<std::size_t>(depth) * 2, ' '); }

    // Held by reference: the root must outlive the dumper.
    const root_t& root;
    bool report_form;
    std::ostream* out;
    totals_t totals;
};

}

void dump_db(const boost::filesystem::path& folder, bool report_form, std::ostream& out)
{
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    // The whole database is checked before anything is printed, so a damaged one ends with its
    // error alone rather than after pages of records.
    dumper_t(root, report_form, nullptr).run();
    // A new dumper_t starts its counts at zero, so the summary holds the figures of one walk, not
    // the sum of both.
    const totals_t totals = dumper_t(root, report_form, &out).run();
    out << "summary: " << totals.directories << " directories, " << totals.streams << " streams, " << totals.l0_entries
        << " l0 entries, " << totals.entries << " entries, " << totals.references << " references\n";
}

}
