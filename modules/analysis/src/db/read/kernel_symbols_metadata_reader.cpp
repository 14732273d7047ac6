#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "analysis/db/read/written_form_cursor.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/task_wait_guard.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::analysis::db::read {
namespace {

using per_machine_t = std::unordered_map<std::uint64_t, std::vector<kernel_symbol_t>>;

[[noreturn]] void throw_invalid()
{
    throw codec_exception_t(codec_error_t::invalid_db_metadata_file, "invalid kernel symbols metadata");
}

kernel_symbol_t read_symbol(const tinyxml2::XMLElement& element)
{
    const std::string_view name = xml::attribute_text(element, "name");
    const std::string_view type = xml::attribute_text(element, "type");
    const std::string_view address = xml::attribute_text(element, "address");
    if (name.empty() || address.empty() || type.size() != 1 || !is_kept_kernel_symbol_type(type[0])) {
        throw_invalid();
    }
    kernel_symbol_t symbol;
    symbol.module = xml::attribute_text(element, "module");
    symbol.name = name;
    symbol.type = type[0];
    symbol.address = parse_integer(address, 0);
    return symbol;
}

using per_machine_entries_t = std::unordered_map<std::uint64_t, std::vector<kernel_symbol_entry_t>>;

constexpr std::string_view written_declaration_and_root = R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version="1">)";
constexpr std::string_view written_end_of_one_machine = "</vm></kallsyms>";

/// One symbol element, "<symbol " included, into entry: its module and then its name decoded
/// into out, which has room for as many bytes as are left and moves past them. No text decodes
/// to more bytes than it is written in.
bool read_symbol(written_form_cursor_t& in, text_writer_t& out, kernel_symbol_entry_t& entry) noexcept
{
    const char* const texts = out.at;
    std::size_t module_size = 0;
    std::size_t name_size = 0;
    if (!in.skip("<symbol ")) {
        return false;
    }
    if (in.skip("module=\"") && !(in.read_value(out, module_size) && in.skip(" "))) {
        return false;
    }
    if (!in.skip("name=\"") || !in.read_value(out, name_size) || name_size == 0 || !in.skip(" type=\"")
        || in.rest().size() < 2 || !is_kept_kernel_symbol_type(in.rest()[0]) || in.rest()[1] != '"') {
        return false;
    }
    const char type = in.rest()[0];
    in.skip(in.rest().substr(0, 2));
    std::uint64_t address = 0;
    if (!in.skip(" address=\"0x") || !in.read_hexadecimal(address) || !in.skip("\"/>")) {
        return false;
    }
    entry = kernel_symbol_entry_t(texts, module_size, name_size, address, type);
    return true;
}

/// The symbols of each machine in file order, for a file in the written form, and the block
/// their texts lie in.
struct written_machines_t {
    per_machine_entries_t per_machine;
    std::unique_ptr<char[]> texts;
};

/// The file read in the written form; none for any other.
std::optional<written_machines_t> read_written_machines(std::string_view bytes)
{
    written_form_cursor_t in(bytes);
    if (!in.skip(written_declaration_and_root)) {
        return std::nullopt;
    }
    written_machines_t machines{{}, std::make_unique_for_overwrite<char[]>(bytes.size())};
    text_writer_t out{machines.texts.get()};
    while (in.skip("<vm id=\"")) {
        std::uint64_t id = 0;
        if (!in.read_decimal(id) || !in.skip("\"")) {
            return std::nullopt;
        }
        if (in.skip("/>")) {
            continue;
        }
        if (!in.skip(">")) {
            return std::nullopt;
        }
        // As in the document, a machine without symbols has no group.
        std::vector<kernel_symbol_entry_t>* symbols = nullptr;
        while (in.rest().starts_with("<symbol ")) {
            kernel_symbol_entry_t entry;
            if (!read_symbol(in, out, entry)) {
                return std::nullopt;
            }
            if (symbols == nullptr) {
                symbols = &machines.per_machine[id];
                // No symbol is written in fewer bytes; the list then never moves its symbols.
                static constexpr std::string_view shortest_symbol = R"(name="x" type="t" address="0x0"/>)";
                symbols->reserve(symbols->size() + in.rest().size() / shortest_symbol.size() + 1);
            }
            symbols->push_back(entry);
        }
        if (!in.skip("</vm>")) {
            return std::nullopt;
        }
    }
    if (!in.skip("</kallsyms>") || !in.rest().empty()) {
        return std::nullopt;
    }
    return machines;
}

/// The '<' in bytes.
std::uint64_t count_element_starts(std::string_view bytes) noexcept
{
    std::uint64_t count = 0;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at != end) {
        const void* const found = std::memchr(at, '<', static_cast<std::size_t>(end - at));
        if (found == nullptr) {
            break;
        }
        ++count;
        at = static_cast<const char*>(found) + 1;
    }
    return count;
}

using range_filler_t = kernel_symbols_metadata_t::map_t::group_builder_t::range_filler_t;

/// A run of whole symbol elements of the file, read into the ranks its filler covers (the ranks
/// of its symbols among the file's), its texts to a place with room for its own size.
struct piece_t {
    std::string_view bytes;
    std::uint64_t symbols = 0;
    std::optional<range_filler_t> filler;
    char* texts = nullptr;
    bool read = false;
};

/// Whether the piece held nothing but its symbols in the written form, in ascending address order.
bool read_piece(piece_t& piece) noexcept
{
    written_form_cursor_t in(piece.bytes);
    text_writer_t out{piece.texts};
    while (!in.rest().empty()) {
        kernel_symbol_entry_t entry;
        if (!read_symbol(in, out, entry) || !piece.filler->add(entry.address, entry)) {
            return false;
        }
    }
    return piece.filler->complete();
}

/// Runs work(i) for each i below n, on the executor beside the calling thread when it runs tasks
/// side by side; the first exception passes once every task has ended.
template <typename work_t>
void run_pieces(std::size_t n, executor_interface_t* executor, work_t work)
{
    if (n <= 1 || executor == nullptr || executor->concurrency() <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            work(i);
        }
        return;
    }
    cancellation_predicate_t unused;
    std::vector<std::future<void>> others;
    others.reserve(n - 1);
    task_wait_guard_t guard(unused);
    for (std::size_t i = 1; i < n; ++i) {
        others.push_back(executor->submit(unused, [&work](cancellation_predicate_t&, std::size_t piece) { work(piece); }, i));
        guard.watch(others.back());
    }
    work(0);
    for (std::future<void>& other : others) {
        other.get();
    }
}

/// Below this many bytes a piece is not worth a task of its own.
constexpr std::size_t min_piece_size = 1 << 19;

/// The file as the writer gives it, one machine whose symbols come in ascending address order:
/// each symbol goes straight into its slot of the machine's address map, without a list to sort
/// and lay out first, the file cut into pieces read side by side when the executor runs tasks
/// so. None for any other file.
std::optional<kernel_symbols_metadata_t> read_sorted_machine(std::string_view bytes, executor_interface_t* executor)
{
    written_form_cursor_t head(bytes);
    std::uint64_t machine = 0;
    if (!head.skip(written_declaration_and_root) || !head.skip("<vm id=\"") || !head.read_decimal(machine)
        || !head.skip("\">") || !head.rest().ends_with(written_end_of_one_machine)) {
        return std::nullopt;
    }
    std::string_view body = head.rest();
    body.remove_suffix(written_end_of_one_machine.size());

    // Names hold no '<' in this form: each piece starts at one and ends before one, every '<'
    // starts a symbol, and the count of them gives each piece's ranks.
    const std::size_t concurrency = executor != nullptr ? std::max<std::size_t>(executor->concurrency(), 1) : 1;
    const std::size_t wanted = std::clamp<std::size_t>(body.size() / min_piece_size, 1, concurrency);
    std::vector<piece_t> pieces;
    pieces.reserve(wanted);
    std::size_t start = 0;
    for (std::size_t i = 1; i < wanted; ++i) {
        const std::size_t at = body.find('<', std::max(start + 1, body.size() / wanted * i));
        if (at == std::string_view::npos) {
            break;
        }
        pieces.push_back(piece_t{body.substr(start, at - start), 0, std::nullopt, nullptr, false});
        start = at;
    }
    pieces.push_back(piece_t{body.substr(start), 0, std::nullopt, nullptr, false});
    run_pieces(pieces.size(), executor, [&](std::size_t i) { pieces[i].symbols = count_element_starts(pieces[i].bytes); });
    std::uint64_t total = 0;
    for (const piece_t& piece : pieces) {
        total += piece.symbols;
    }
    if (total == 0) {
        return std::nullopt;
    }

    // The texts of a piece never take more bytes than the piece has: each writes into the block
    // where its own bytes lie in the body.
    auto texts = std::make_unique_for_overwrite<char[]>(body.size());
    kernel_symbols_metadata_t::map_t::group_builder_t builder(total);
    std::uint64_t first = 0;
    for (piece_t& piece : pieces) {
        piece.filler.emplace(builder.range(first, piece.symbols));
        piece.texts = texts.get() + (piece.bytes.data() - body.data());
        first += piece.symbols;
    }
    run_pieces(pieces.size(), executor, [&](std::size_t i) { pieces[i].read = read_piece(pieces[i]); });
    std::vector<range_filler_t> fillers;
    fillers.reserve(pieces.size());
    for (const piece_t& piece : pieces) {
        if (!piece.read) {
            return std::nullopt;
        }
        fillers.push_back(*piece.filler);
    }
    if (!builder.join(fillers)) {
        return std::nullopt;
    }
    kernel_symbols_metadata_t metadata;
    metadata.keep_texts(std::move(texts));
    metadata.insert_sorted_group(machine, std::move(builder));
    return metadata;
}

per_machine_t read_document(std::string_view bytes, const boost::filesystem::path& db_folder,
                            const std::string& load_failure)
{
    tinyxml2::XMLDocument document;
    parse_metadata_bytes(document, bytes, db_folder, "kernel-symbols.xml", load_failure);
    const tinyxml2::XMLElement* const root = document.FirstChildElement("kallsyms");
    unsigned version = 0;
    if (root == nullptr || root->QueryUnsignedAttribute("version", &version) != tinyxml2::XML_SUCCESS || version != 1) {
        throw_invalid();
    }

    // vm elements that repeat an id add to the same machine.
    per_machine_t per_machine;
    xml::for_each_child(*root, "vm", [&](const tinyxml2::XMLElement& vm) {
        std::uint64_t id = 0;
        vm.QueryUnsigned64Attribute("id", &id);
        xml::for_each_child(vm, "symbol", [&](const tinyxml2::XMLElement& symbol) {
            per_machine[id].push_back(read_symbol(symbol));
        });
    });
    return per_machine;
}

}

kernel_symbols_metadata_t read_kernel_symbols_metadata(const boost::filesystem::path& db_folder,
                                                       executor_interface_t* executor)
{
    static const std::string load_failure = "Could not load kernel symbols metadata";
    metadata_bytes_t bytes;
    if (!read_metadata_bytes(bytes, db_folder, "kernel-symbols.xml", load_failure)) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, load_failure);
    }
    if (std::optional<kernel_symbols_metadata_t> sorted = read_sorted_machine(bytes.view(), executor)) {
        return std::move(*sorted);
    }
    kernel_symbols_metadata_t metadata;
    if (std::optional<written_machines_t> written = read_written_machines(bytes.view())) {
        metadata.keep_texts(std::move(written->texts));
        for (auto& [vm, symbols] : written->per_machine) {
            metadata.insert_entries(vm, std::move(symbols));
        }
        return metadata;
    }
    for (const auto& [vm, symbols] : read_document(bytes.view(), db_folder, load_failure)) {
        metadata.insert_group(vm, symbols);
    }
    return metadata;
}

}
