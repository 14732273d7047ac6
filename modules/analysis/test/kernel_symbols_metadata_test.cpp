/*
 * Checks the way of kernel symbols through kernel-symbols.xml and into the table that answers
 * look-ups. The writer puts a symbol list into a capture folder, and the reader turns the file
 * into one group per machine, laid out in Eytzinger order; symbols_by_address undoes that order so
 * that plain lists can be compared. Written files are held to what tinyxml2 prints, and tables
 * read serially or in pieces to tables built straight from the lists. The later tests cover the
 * table made without a file, refused files and the index by module.
 */
#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/eytzinger_permutation.hpp"
#include "core/hex_text.hpp"
#include "core/simple_thread_executor.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::analysis::db {
namespace {

using corvane::test::contents_of;

// Puts the body inside the same declaration and root element that the writer produces, so a body
// in the writer's form makes the whole file one in that form. Another version makes a file the
// reader has to refuse.
std::string kernel_symbols_file(const std::string& body, const std::string& version = "1")
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version=")" + version + "\">" + body + "</kallsyms>";
}

/// The symbols of a machine's group in key order (the order they were laid out from).
std::vector<kernel_symbol_t> symbols_by_address(const kernel_symbols_metadata_t& metadata, std::uint64_t vm)
{
    const auto* group = metadata.find_group(vm);
    // A machine without symbols has no group, so it reads as an empty list and not as an error.
    if (group == nullptr) {
        return {};
    }
    // Slot k holds the entry of rank perm[k - 1].
    const std::vector<std::uint64_t> perm = eytzinger_permutation(group->count);
    std::vector<kernel_symbol_t> result(group->entries.size());
    for (std::size_t k = 0; k < group->entries.size(); ++k) {
        const kernel_symbol_entry_t& entry = group->entries[k];
        result[perm[k]] = {std::string(entry.module()), std::string(entry.name()), entry.address, entry.type};
    }
    return result;
}

TEST(kernel_symbols_metadata, writes_only_code_symbols_of_the_primary_machine_in_compact_form)
{
    test::capture_folder_writer_t db;
    // Not in address order, and with data symbols in between: types D, r and A are dropped, while
    // T, t, W and w are written in the order given. Sorting by address shows only in what is read
    // back.
    const std::vector<kernel_symbol_t> symbols = {
        {"", "_stext", 0xffff000010080000, 'T'},
        {"", "jiffies", 0xffff000011000000, 'D'},
        {"ext4", "ext4_readdir", 0xffff000008010000, 't'},
        {"", "weak_fn", 0x10, 'W'},
        {"", "rodata_thing", 0x20, 'r'},
        {"", "absolute", 0x30, 'A'},
        {"snd", "snd_weak", 0x40, 'w'},
    };
    write::write_kernel_symbols_metadata(symbols, db.root());
    EXPECT_EQ(contents_of(db.root() / "kernel-symbols.xml"),
              R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version="1"><vm id="0">)"
              R"(<symbol name="_stext" type="T" address="0xffff000010080000"/>)"
              R"(<symbol module="ext4" name="ext4_readdir" type="t" address="0xffff000008010000"/>)"
              R"(<symbol name="weak_fn" type="W" address="0x10"/>)"
              R"(<symbol module="snd" name="snd_weak" type="w" address="0x40"/>)"
              R"(</vm></kallsyms>)");

    const kernel_symbols_metadata_t read_back = read::read_kernel_symbols_metadata(db.root());
    // The writer is given no machine, and its symbols come back under id 0.
    EXPECT_EQ(read_back.machines(), std::vector<std::uint64_t>{0});
    const std::vector<kernel_symbol_t> expected = {
        {"", "weak_fn", 0x10, 'W'},
        {"snd", "snd_weak", 0x40, 'w'},
        {"ext4", "ext4_readdir", 0xffff000008010000, 't'},
        {"", "_stext", 0xffff000010080000, 'T'},
    };
    EXPECT_EQ(symbols_by_address(read_back, 0), expected);
    ASSERT_NE(read_back.find_exact(0, 0xffff000010080000), nullptr);
    EXPECT_EQ(read_back.find_exact(0, 0xffff000010080000)->name(), "_stext");
    // Symbols carry no size, so the nearest one at or below the address is taken: 0x45 lies
    // between snd_weak at 0x40 and ext4_readdir far above.
    ASSERT_NE(read_back.find_containing(0, 0x45), nullptr);
    EXPECT_EQ(read_back.find_containing(0, 0x45)->name(), "snd_weak");
}

/// The file as the XML library prints the document of the same content: what the written file
/// must be byte for byte.
std::string printed_document(const std::vector<kernel_symbol_t>& symbols)
{
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    auto* const root = document.NewElement("kallsyms");
    document.InsertEndChild(root);
    root->SetAttribute("version", "1");
    auto* const vm = document.NewElement("vm");
    root->InsertEndChild(vm);
    vm->SetAttribute("id", "0");
    for (const kernel_symbol_t& symbol : symbols) {
        // The vm element is already in place, so a list with nothing but data symbols still prints
        // an empty vm element.
        if (!is_kept_kernel_symbol_type(symbol.type)) {
            continue;
        }
        auto* const element = document.NewElement("symbol");
        vm->InsertEndChild(element);
        if (!symbol.module.empty()) {
            // Passing c_str() ends the text at the first NUL, so a module of mod, NUL, ule prints
            // as mod. The writer has to cut it at the same place.
            element->SetAttribute("module", symbol.module.c_str());
        }
        element->SetAttribute("name", symbol.name.c_str());
        // SetAttribute needs a NUL-terminated text, so the single letter goes through a string.
        element->SetAttribute("type", std::string(1, symbol.type).c_str());
        // The longest text takes 19 bytes: 0x, 16 digits and the NUL.
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(symbol.address));
        element->SetAttribute("address", address);
    }
    // Compact mode prints no line breaks or indents, as the written file has none.
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    // CStrSize counts the closing NUL, which is not part of the file.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

TEST(kernel_symbols_metadata, written_file_is_the_xml_printers_document_byte_for_byte)
{
    std::string every_byte;
    // NUL is left out, since it would end the text at once; it has a case of its own. The counter
    // is an int because a char could not reach 256.
    for (int c = 1; c < 256; ++c) {
        every_byte += static_cast<char>(c);
    }
    struct case_t {
        const char* name;
        std::vector<kernel_symbol_t> symbols;
    };
    const std::vector<case_t> cases = {
        {"no symbols", {}},
        {"only data symbols", {{"", "jiffies", 1, 'D'}, {"m", "b", 2, 'b'}}},
        {"every byte in names and modules", {{every_byte, every_byte, 0xffffffffffffffff, 'T'}, {"", every_byte, 0, 'w'}}},
        {"entities side by side", {{"<&>", "\"'\"'", 0x10, 't'}, {"a&", "&&b", 0x20, 'W'}}},
        {"a NUL ends the text", {{std::string("mod\0ule", 7), std::string("na\0me", 5), 0x30, 'T'}}},
        // More than the writer's buffer holds.
        {"many symbols", std::vector<kernel_symbol_t>(5000, kernel_symbol_t{"module_name", std::string(40, 'n'), 0xffff800012345678, 't'})},
        {"addresses of every number of digits", [] {
             std::vector<kernel_symbol_t> symbols;
             // Each bit gives the power, the number just below it and a mixed pattern of the same
             // length. Bit 4 gives 0x10, 0xf and, with the pattern shifted right by 59, 0x14. Over
             // 64 bits this covers each length from 1 to 16 hexadecimal digits, with 0 itself
             // coming from bit 0.
             for (int bit = 0; bit < 64; ++bit) {
                 const std::uint64_t power = std::uint64_t{1} << bit;
                 symbols.push_back({"", "a", power, 'T'});
                 symbols.push_back({"", "b", power - 1, 't'});
                 symbols.push_back({"", "c", power | 0xa5a5a5a5a5a5a5a5 >> (63 - bit), 'W'});
             }
             return symbols;
         }()},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        write::write_kernel_symbols_metadata(c.symbols, db.root());
        EXPECT_EQ(contents_of(db.root() / "kernel-symbols.xml"), printed_document(c.symbols)) << c.name;
    }
}

TEST(kernel_symbols_metadata, reads_machines_addresses_and_equal_addresses_in_file_order)
{
    test::capture_folder_writer_t db;
    // The decimal 256 equals 0x100, so first and second share an address although they stand in
    // different vm elements, and they must keep their file order. The vm element without an id
    // counts as machine 0.
    db.write("kernel-symbols.xml",
             kernel_symbols_file(R"(<vm id="0"><symbol name="b" type="T" address="0x200"/>)"
                                 R"(<symbol name="first" type="t" address="256"/></vm>)"
                                 R"(<vm id="7"/>)"
                                 R"(<vm><symbol name="second" type="T" address="0x100"/></vm>)"
                                 R"(<vm id="3"><symbol module="m" name="c" type="w" address="010"/></vm>)"));
    const kernel_symbols_metadata_t metadata = read::read_kernel_symbols_metadata(db.root());
    // Two vm elements of machine 0 make one group; a vm element without symbols makes none.
    EXPECT_EQ(metadata.machines(), (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(metadata.find_group(7), nullptr);
    const std::vector<kernel_symbol_t> machine0 = {
        {"", "first", 0x100, 't'},
        {"", "second", 0x100, 'T'},
        {"", "b", 0x200, 'T'},
    };
    EXPECT_EQ(symbols_by_address(metadata, 0), machine0);
    // A leading 0 is octal.
    ASSERT_NE(metadata.find_exact(3, 8), nullptr);
    EXPECT_EQ(metadata.find_exact(3, 8)->module(), "m");
}

TEST(kernel_symbols_metadata, reads_other_forms_of_the_file_as_the_xml_library_does)
{
    struct case_t {
        const char* name;
        std::string body;
        std::vector<kernel_symbol_t> machine0;
    };
    // The first body is in the writer's form with entities. The others leave that form through
    // extra blanks, another attribute order, a numeric reference such as &#65; for A, a carriage
    // return, a comment, or an empty element written open and closed. A quick path for the written
    // form must not change what any of them reads as.
    const std::vector<case_t> cases = {
        {"written form with entities", R"(<vm id="0"><symbol module="m&lt;" name="a&amp;&quot;&apos;&gt;" type="T" address="0x10"/></vm>)",
         {{"m<", "a&\"'>", 0x10, 'T'}}},
        {"spaces, line breaks and attributes in another order",
         "\n  <vm  id=\"0\" >\n    <symbol address=\"0x10\" type=\"T\"  name=\"a\"/>\n  </vm>\n", {{"", "a", 0x10, 'T'}}},
        {"a numeric character reference", R"(<vm id="0"><symbol name="a&#65;" type="T" address="0x10"/></vm>)",
         {{"", "aA", 0x10, 'T'}}},
        {"a carriage return becomes a line feed", "<vm id=\"0\"><symbol name=\"a\r\" type=\"T\" address=\"0x10\"/></vm>",
         {{"", "a\n", 0x10, 'T'}}},
        {"a comment between symbols",
         R"(<vm id="0"><symbol name="a" type="T" address="0x10"/><!-- x --><symbol name="b" type="t" address="0x20"/></vm>)",
         {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}},
        {"an empty vm element written open and closed", R"(<vm id="0"></vm><vm id="0"><symbol name="a" type="W" address="0x1"/></vm>)",
         {{"", "a", 1, 'W'}}},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        db.write("kernel-symbols.xml", kernel_symbols_file(c.body));
        const kernel_symbols_metadata_t metadata = read::read_kernel_symbols_metadata(db.root());
        EXPECT_EQ(metadata.machines(), std::vector<std::uint64_t>{0}) << c.name;
        EXPECT_EQ(symbols_by_address(metadata, 0), c.machine0) << c.name;
    }
}

/// Compares the whole layout of two machines' groups: keys, entries slot by slot, extreme slots.
void expect_same_groups(const kernel_symbols_metadata_t& got, const kernel_symbols_metadata_t& want, const char* name)
{
    // An ASSERT leaves only this helper, not the test that called it. The machine lists have to
    // agree first, as the groups are then looked up in both tables by the same ids.
    ASSERT_EQ(got.machines(), want.machines()) << name;
    for (const std::uint64_t vm : want.machines()) {
        const auto* const a = got.find_group(vm);
        const auto* const b = want.find_group(vm);
        ASSERT_NE(a, nullptr) << name;
        // Comparing slot by slot is stricter than comparing sorted lists: two symbols of equal
        // address that changed places show up in the entries although the keys are the same.
        EXPECT_EQ(std::vector<std::uint64_t>(a->keys.begin(), a->keys.end()),
                  std::vector<std::uint64_t>(b->keys.begin(), b->keys.end()))
            << name << " machine " << vm;
        EXPECT_EQ(a->entries, b->entries) << name << " machine " << vm;
        EXPECT_EQ(a->count, b->count) << name;
        EXPECT_EQ(a->min_slot, b->min_slot) << name;
        EXPECT_EQ(a->max_slot, b->max_slot) << name;
    }
}

TEST(kernel_symbols_metadata, files_in_the_written_form_read_as_the_symbol_lists_they_hold)
{
    // Sorted, with runs of equal addresses, as a kernel lists them.
    std::vector<kernel_symbol_t> many;
    // Dividing by 3 gives runs of three equal addresses: symbols 0 to 2 sit at 0x1000, 3 to 5 at
    // 0x1040. The factor 7919 shares no divisor with 1000, so all names differ while their numbers
    // jump about, the second being symbol_919.
    for (std::uint64_t i = 0; i < 1000; ++i) {
        many.push_back({i % 97 == 0 ? "mod" : "", "symbol_" + std::to_string(i * 7919 % 1000), 0x1000 + i / 3 * 0x40,
                        "TtWw"[i % 4]});
    }
    // Equal addresses change their order here too, so a sort that did not keep the file order
    // among them would be noticed.
    std::vector<kernel_symbol_t> reversed(many.rbegin(), many.rend());
    const std::string sorted_pair = R"(<symbol name="a" type="T" address="0x10"/><symbol name="b" type="t" address="0x20"/>)";
    struct case_t {
        const char* name;
        // Left empty, it means that the file comes from the writer and not from a literal.
        std::string contents;
        // The lists may be out of address order, as the reversed one is; insert_group still gives
        // a table by address, with equal addresses in the order given.
        std::map<std::uint64_t, std::vector<kernel_symbol_t>> machines;
    };
    const std::vector<case_t> cases = {
        {"one symbol", kernel_symbols_file(R"(<vm id="0"><symbol name="a" type="T" address="0x10"/></vm>)"),
         {{0, {{"", "a", 0x10, 'T'}}}}},
        {"sorted, equal addresses in file order", kernel_symbols_file(R"(<vm id="0">)" + sorted_pair +
                                                                      R"(<symbol name="c" type="W" address="0x20"/></vm>)"),
         {{0, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}, {"", "c", 0x20, 'W'}}}}},
        {"out of order", kernel_symbols_file(R"(<vm id="0"><symbol name="b" type="t" address="0x20"/>)"
                                             R"(<symbol name="a" type="T" address="0x10"/></vm>)"),
         {{0, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}}}},
        {"another machine", kernel_symbols_file(R"(<vm id="4">)" + sorted_pair + "</vm>"),
         {{4, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}}}},
        {"two machines", kernel_symbols_file(R"(<vm id="0">)" + sorted_pair + R"(</vm><vm id="3">)" + sorted_pair + "</vm>"),
         {{0, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}}, {3, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}}}},
        {"one machine in two elements",
         kernel_symbols_file(R"(<vm id="0"><symbol name="b" type="t" address="0x20"/></vm>)"
                             R"(<vm id="0"><symbol name="a" type="T" address="0x20"/></vm>)"),
         {{0, {{"", "b", 0x20, 't'}, {"", "a", 0x20, 'T'}}}}},
        {"an empty machine first", kernel_symbols_file(R"(<vm id="2"/><vm id="0">)" + sorted_pair + "</vm>"),
         {{0, {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}}}},
        {"entities", kernel_symbols_file(R"(<vm id="0"><symbol module="m&lt;" name="&amp;a" type="T" address="0x10"/></vm>)"),
         {{0, {{"m<", "&a", 0x10, 'T'}}}}},
        {"many, written", "", {{0, many}}},
        // Sorted by address as read, equal addresses still in file order.
        {"many, written in reverse", "", {{0, reversed}}},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        if (c.contents.empty()) {
            // The two cases without contents are told apart by how their names end. Renaming the
            // one that ends in reverse would make it write the other list.
            write::write_kernel_symbols_metadata(std::string_view(c.name).ends_with("reverse") ? reversed : many, db.root());
        }
        else {
            db.write("kernel-symbols.xml", c.contents);
        }
        // Built from the lists without any XML, so a parsing mistake cannot appear on both sides
        // of the comparison.
        kernel_symbols_metadata_t expected;
        for (const auto& [vm, symbols] : c.machines) {
            expected.insert_group(vm, symbols);
        }
        expect_same_groups(read::read_kernel_symbols_metadata(db.root()), expected, c.name);
    }
}

/// What a read gives: the table, or the text of its fault.
struct read_outcome_t {
    std::optional<kernel_symbols_metadata_t> metadata;
    std::string fault;
};

// Reads with the given executor, or serially when it is null. Codec errors and number parsing
// errors both derive from std::exception, so either becomes a text that can be compared between
// two reads.
read_outcome_t read_outcome(const boost::filesystem::path& db, executor_interface_t* executor)
{
    read_outcome_t outcome;
    try {
        outcome.metadata.emplace(read::read_kernel_symbols_metadata(db, executor));
    }
    catch (const std::exception& e) {
        outcome.fault = e.what();
    }
    return outcome;
}

TEST(kernel_symbols_metadata, read_in_pieces_side_by_side_a_file_gives_the_serial_table_or_fault)
{
    // Some 2 MB of symbols, so that a read side by side cuts the file into pieces; each case
    // changes it in the middle, where a piece starts or ends, or at its end.
    std::vector<kernel_symbol_t> sorted;
    // The 60 added letters bring the file to its size. Dividing by 2 puts two symbols at each
    // address: 10000 and 10001 both sit at 0xffff800010013880, while 9999 still belongs to the
    // address before, so the middle falls between two addresses.
    for (std::uint64_t i = 0; i < 20000; ++i) {
        sorted.push_back({i % 50 == 0 ? "mod" : "", "symbol_" + std::to_string(i) + std::string(60, 'x'),
                          0xffff800010000000 + i / 2 * 0x10, "TtWw"[i % 4]});
    }
    std::vector<kernel_symbol_t> second_half_reversed = sorted;
    // Only the second half is turned round, so the order breaks in the middle of the file and not
    // at its start, and the symbols of equal address change places as well.
    std::reverse(second_half_reversed.begin() + 10000, second_half_reversed.end());
    std::vector<kernel_symbol_t> with_entities = sorted;
    // Symbol 10001 lies just past the middle and 19999 is the last one, so entities turn up at
    // both places that the cases aim at.
    with_entities[10001].name = "a<&>\"'b";
    with_entities[19999].module = "m&";

    // Puts the name in as it is, without entities, so that a bare '<' can get into the file. The
    // writer would have escaped it.
    const auto element = [](const kernel_symbol_t& symbol) {
        return R"(<symbol name=")" + symbol.name + R"(" type=")" + symbol.type + R"(" address=")" + hex(symbol.address) + R"("/>)";
    };
    const auto written = [](const std::vector<kernel_symbol_t>& symbols) {
        test::capture_folder_writer_t db;
        write::write_kernel_symbols_metadata(symbols, db.root());
        return contents_of(db.root() / "kernel-symbols.xml");
    };
    const std::string file = written(sorted);
    // The search hits the opening quote of the name, and rfind goes back to the '<' of the same
    // element, past the module attribute that symbol 10000 has because 10000 % 50 is 0. The text
    // before middle therefore ends with the whole element of symbol 9999.
    const std::size_t middle = file.rfind('<', file.find("\"symbol_10000x"));
    // The text lands between two complete symbols, so tags that close and reopen the machine's
    // element leave well-formed XML.
    const auto insert_at_middle = [&](const std::string& text) {
        return file.substr(0, middle) + text + file.substr(middle);
    };
    const std::string end_of_body = "</vm></kallsyms>";
    // The position where the closing tags begin; an element put there becomes the last symbol of
    // the machine.
    const std::size_t end = file.size() - end_of_body.size();

    struct case_t {
        const char* name;
        std::string contents;
        std::map<std::uint64_t, std::vector<kernel_symbol_t>> machines;  // none: the read fails
        // Looked for as a part of the message, and used only when machines is empty.
        const char* fault = "";
    };
    // The file cut 20 characters past the middle ends inside the tag of symbol 10000, right after
    // its module attribute. For the address that is no number, the message has to contain the bad
    // text itself.
    const std::vector<case_t> cases = {
        {"sorted, as written", file, {{0, sorted}}},
        {"the second half falling", written(second_half_reversed), {{0, second_half_reversed}}},
        {"entities in the middle and in the last symbol", written(with_entities), {{0, with_entities}}},
        {"the machine's element closed and opened again in the middle", insert_at_middle(R"(</vm><vm id="0">)"),
         {{0, sorted}}},
        {"another machine from the middle on", insert_at_middle(R"(</vm><vm id="3">)"),
         {{0, std::vector<kernel_symbol_t>(sorted.begin(), sorted.begin() + 10000)},
          {3, std::vector<kernel_symbol_t>(sorted.begin() + 10000, sorted.end())}}},
        {"a symbol written in another form in the middle",
         insert_at_middle(R"(<symbol  name="extra" type="T" address="0x1"/>)"),
         {{0, [&] {
               // The symbol stands in the middle of the file, but its address 1 is the lowest, so
               // it goes first in the expected list.
               std::vector<kernel_symbol_t> symbols = sorted;
               symbols.insert(symbols.begin(), kernel_symbol_t{"", "extra", 1, 'T'});
               return symbols;
           }()}}},
        {"a data symbol last", file.substr(0, end) + R"(<symbol name="d" type="D" address="0x1"/>)" + end_of_body,
         {}, "invalid kernel symbols metadata"},
        {"an empty name in the middle", insert_at_middle(R"(<symbol name="" type="T" address="0x1"/>)"), {},
         "invalid kernel symbols metadata"},
        {"an address that is no number in the middle", insert_at_middle(R"(<symbol name="f" type="T" address="0xzz"/>)"),
         {}, "0xzz"},
        {"cut in the middle", file.substr(0, middle + 20), {},
         "Could not load kernel symbols metadata"},
        // Not the written form, though the XML library reads it.
        {"a bare '<' in a name in the middle", insert_at_middle(element({"", "a<b", 2, 'T'})),
         {{0, [&] {
               // Address 2 is again below all others, so this symbol leads too, wherever it stands
               // in the file.
               std::vector<kernel_symbol_t> symbols = sorted;
               symbols.insert(symbols.begin(), kernel_symbol_t{"", "a<b", 2, 'T'});
               return symbols;
           }()}}},
    };
    simple_thread_executor_t side_by_side(false);
    // With a concurrency of 1 there would be no reading side by side to compare, so the test stops
    // here instead of passing without having shown anything.
    ASSERT_GT(side_by_side.concurrency(), 1u);
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        db.write("kernel-symbols.xml", c.contents);
        const read_outcome_t serial = read_outcome(db.root(), nullptr);
        const read_outcome_t pieces = read_outcome(db.root(), &side_by_side);
        // Checked before the cases split: both texts are empty when both reads succeed, and
        // otherwise the read in pieces has to report the very fault of the serial one.
        EXPECT_EQ(pieces.fault, serial.fault) << c.name;
        if (c.machines.empty()) {
            EXPECT_FALSE(serial.metadata.has_value()) << c.name;
            EXPECT_NE(serial.fault.find(c.fault), std::string::npos) << c.name << ": " << serial.fault;
            continue;
        }
        ASSERT_TRUE(serial.metadata.has_value()) << c.name << ": " << serial.fault;
        ASSERT_TRUE(pieces.metadata.has_value()) << c.name << ": " << pieces.fault;
        kernel_symbols_metadata_t expected;
        for (const auto& [vm, symbols] : c.machines) {
            expected.insert_group(vm, symbols);
        }
        // Each read is held to the expected table and not just to the other read, so a mistake
        // that both share is found as well.
        expect_same_groups(*serial.metadata, expected, c.name);
        expect_same_groups(*pieces.metadata, expected, c.name);
    }
}

TEST(kernel_symbols_metadata, reads_back_what_it_wrote_whatever_the_bytes_of_the_names)
{
    // Every byte but NUL and the carriage return, which the XML library reads as a line feed.
    std::string name;
    for (int c = 1; c < 256; ++c) {
        if (c != '\r') {
            name += static_cast<char>(c);
        }
    }
    const std::vector<kernel_symbol_t> symbols = {{name, name, 0x20, 'T'}, {"", name + "x", 0x10, 't'}};
    test::capture_folder_writer_t db;
    write::write_kernel_symbols_metadata(symbols, db.root());
    const kernel_symbols_metadata_t metadata = read::read_kernel_symbols_metadata(db.root());
    // Written with 0x20 before 0x10 and listed by address after reading, so the two symbols change
    // places.
    EXPECT_EQ(symbols_by_address(metadata, 0), (std::vector<kernel_symbol_t>{symbols[1], symbols[0]}));
}

/// Entries of the symbols, their texts in one block that lives as long as the entries.
struct symbol_entries_t {
    explicit symbol_entries_t(const std::vector<kernel_symbol_t>& symbols)
    {
        // All texts are joined before the first entry is made. Appending can move the string's
        // memory, which would leave pointers taken earlier dangling.
        for (const kernel_symbol_t& symbol : symbols) {
            texts += symbol.module + symbol.name;
        }
        std::size_t at = 0;
        for (const kernel_symbol_t& symbol : symbols) {
            // An entry gets one pointer and two lengths, with the name right behind the module.
            // After a symbol b without a module, at is 1: the module snd starts at 1, its name a
            // at 4, and the next symbol at 5.
            entries.emplace_back(texts.data() + at, symbol.module.size(), symbol.name.size(), symbol.address, symbol.type);
            at += symbol.module.size() + symbol.name.size();
        }
    }

    // The entries point into this string, so it must not change once they are made. The entries of
    // a copied object would still point into the original.
    std::string texts;
    std::vector<kernel_symbol_entry_t> entries;
};

TEST(kernel_symbols_metadata, the_table_built_in_memory_is_what_the_written_file_reads_back_as)
{
    std::string every_other_byte;
    for (int c = 1; c < 256; ++c) {
        if (c != '\r') {
            every_other_byte += static_cast<char>(c);
        }
    }
    std::vector<kernel_symbol_t> many;
    // Types D and b fall on two of each six symbols, so 1000 of the 3000 have to be left out of
    // both tables. Pairs again share an address.
    for (std::uint64_t i = 0; i < 3000; ++i) {
        many.push_back({i % 40 == 0 ? "mod" : "", "symbol_" + std::to_string(i), 0xffff800010000000 + i / 2 * 0x10,
                        "TtWwDb"[i % 6]});
    }
    struct case_t {
        const char* name;
        std::vector<kernel_symbol_t> symbols;
        /// False: only the file can tell what it reads back as.
        bool in_memory;
    };
    // Data symbols may have any name, even an empty one or one with a NUL, since they are dropped.
    // Among kept symbols, the file would cut the name b, NUL, c to b, would turn a carriage return
    // into a line feed, and would be refused for an empty name. No table may be made in memory for
    // these.
    const std::vector<case_t> cases = {
        {"no symbols", {}, true},
        {"only data symbols, of any name", {{"", "", 1, 'D'}, {"m", std::string("a\0b", 3), 2, 'b'}, {"", "\r", 3, 'r'}}, true},
        {"out of order, equal addresses in order, data symbols among them",
         {{"", "b", 0x20, 'T'}, {"snd", "a", 0x10, 't'}, {"", "data", 0x15, 'd'}, {"", "c", 0x20, 'W'}, {"ext4", "d", 0x10, 'w'}},
         true},
        {"every byte but NUL and carriage return, entities among them",
         {{every_other_byte, every_other_byte, 0x20, 'T'}, {"", "<&>\"'", 0x10, 't'}}, true},
        {"many, in address order", many, true},
        {"a NUL in a name", {{"", "a", 0x10, 'T'}, {"", std::string("b\0c", 3), 0x20, 't'}}, false},
        {"a NUL in a module", {{std::string("m\0n", 3), "a", 0x10, 'T'}}, false},
        {"a NUL that starts a name", {{"", std::string("\0a", 2), 0x10, 'W'}}, false},
        {"a carriage return in a name", {{"", "a\rb", 0x10, 'T'}}, false},
        {"a carriage return in a module", {{"m\r", "a", 0x10, 'w'}}, false},
        {"an empty name", {{"", "a", 0x10, 'T'}, {"mod", "", 0x20, 't'}}, false},
    };
    for (const case_t& c : cases) {
        // Has to be a named object that outlives the calls below, because the entries point into
        // its texts.
        const symbol_entries_t symbols(c.symbols);
        test::capture_folder_writer_t db;
        write::write_kernel_symbols_metadata(symbols.entries, db.root());
        const read_outcome_t read_back = read_outcome(db.root(), nullptr);
        const std::optional<kernel_symbols_metadata_t> in_memory = write::kernel_symbols_read_back(symbols.entries);
        if (c.in_memory) {
            ASSERT_TRUE(in_memory.has_value()) << c.name;
            ASSERT_TRUE(read_back.metadata.has_value()) << c.name << ": " << read_back.fault;
            expect_same_groups(*in_memory, *read_back.metadata, c.name);
            continue;
        }
        EXPECT_FALSE(in_memory.has_value()) << c.name;
        // The file does read back otherwise than the symbols say, or not at all.
        std::vector<kernel_symbol_t> kept;
        // Data symbols are taken out first, as they never reach the file, so that a difference
        // found below comes from the texts alone.
        std::copy_if(c.symbols.begin(), c.symbols.end(), std::back_inserter(kept),
                     [](const kernel_symbol_t& symbol) { return is_kept_kernel_symbol_type(symbol.type); });
        kernel_symbols_metadata_t as_given;
        as_given.insert_group(0, kept);
        // Shows that giving no table was right: the read either failed, as for the empty name, or
        // gave other texts than the symbols hold. Both lists are in address order, so the order in
        // the input plays no part.
        EXPECT_TRUE(!read_back.metadata || symbols_by_address(*read_back.metadata, 0) != symbols_by_address(as_given, 0))
            << c.name;
    }
}

TEST(kernel_symbols_metadata, rejects_missing_unparsable_and_invalid_files)
{
    struct case_t {
        const char* name;
        std::string contents;  // empty: no file
        const char* message;
    };
    // Two messages are told apart. A file that is absent or is not complete XML could not be
    // loaded; one that parses but breaks a rule about the root, version, type, name or address is
    // invalid. An address that is present but no number is missing here because it raises another
    // kind of error, checked further down.
    const std::vector<case_t> cases = {
        {"missing file", "", "Could not load kernel symbols metadata"},
        {"truncated", R"(<?xml version="1.0"?><kallsyms version="1"><vm id="0">)", "Could not load kernel symbols metadata"},
        {"other root", R"(<symbols version="1"/>)", "invalid kernel symbols metadata"},
        {"no version", R"(<kallsyms/>)", "invalid kernel symbols metadata"},
        {"version 2", kernel_symbols_file("", "2"), "invalid kernel symbols metadata"},
        {"version text", kernel_symbols_file("", "one"), "invalid kernel symbols metadata"},
        {"data symbol", kernel_symbols_file(R"(<vm><symbol name="d" type="D" address="0x1"/></vm>)"), "invalid kernel symbols metadata"},
        {"two letters", kernel_symbols_file(R"(<vm><symbol name="d" type="Tt" address="0x1"/></vm>)"), "invalid kernel symbols metadata"},
        {"no type", kernel_symbols_file(R"(<vm><symbol name="d" address="0x1"/></vm>)"), "invalid kernel symbols metadata"},
        {"empty name", kernel_symbols_file(R"(<vm><symbol name="" type="T" address="0x1"/></vm>)"), "invalid kernel symbols metadata"},
        {"no address", kernel_symbols_file(R"(<vm><symbol name="d" type="T"/></vm>)"), "invalid kernel symbols metadata"},
        // The same faults in the form the writer gives.
        {"written form cut in a symbol",
         kernel_symbols_file(R"(<vm id="0"><symbol name="a" type="T" address="0x10"/><symbol name="b" ty)"),
         "Could not load kernel symbols metadata"},
        {"written form without its end", kernel_symbols_file(R"(<vm id="0"><symbol name="a" type="T" address="0x10"/>)"),
         "Could not load kernel symbols metadata"},
        {"written form, data symbol",
         kernel_symbols_file(R"(<vm id="0"><symbol name="a" type="T" address="0x10"/><symbol name="d" type="D" address="0x20"/></vm>)"),
         "invalid kernel symbols metadata"},
        {"written form, empty name",
         kernel_symbols_file(R"(<vm id="0"><symbol name="a" type="T" address="0x10"/><symbol name="" type="T" address="0x20"/></vm>)"),
         "invalid kernel symbols metadata"},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t db;
        if (!c.contents.empty()) {
            db.write("kernel-symbols.xml", c.contents);
        }
        try {
            read::read_kernel_symbols_metadata(db.root());
            // Reached only when the read returns normally; without it a bad file that was accepted
            // would let the case pass.
            ADD_FAILURE() << c.name << ": no exception";
        }
        catch (const codec_exception_t& e) {
            // The error code is the same for all these cases, so only the message tells a failed
            // load from broken contents.
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_db_metadata_file)) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(kernel_symbols_metadata, a_folder_in_place_of_the_file_cannot_be_loaded)
{
    test::capture_folder_writer_t db;
    // The path exists but cannot be read as a file, and this has to end in the same kind of
    // exception as a missing file.
    db.make_directory("kernel-symbols.xml");
    EXPECT_THROW(read::read_kernel_symbols_metadata(db.root()), codec_exception_t);
}

TEST(kernel_symbols_metadata, an_address_that_is_no_number_raises_the_parse_error)
{
    test::capture_folder_writer_t db;
    db.write("kernel-symbols.xml", kernel_symbols_file(R"(<vm><symbol name="f" type="T" address="0xzz"/></vm>)"));
    try {
        read::read_kernel_symbols_metadata(db.root());
        ADD_FAILURE() << "no exception";
    }
    catch (const codec_exception_t& e) {
        // This handler stands before the one for std::system_error, so that a codec error counts
        // as the wrong kind and cannot be taken for the parse error.
        ADD_FAILURE() << "codec error instead of the parse error: " << e.what();
    }
    catch (const std::system_error& e) {
        // Only the category is checked; which error of that category it is stays open.
        EXPECT_EQ(e.code().category(), std::generic_category());
    }
}

TEST(kernel_symbols_metadata, a_machine_added_twice_is_a_broken_invariant)
{
    kernel_symbols_metadata_t metadata;
    // One call has to bring all symbols of a machine. A reader that meets two vm elements with the
    // same id must therefore join their symbols before it inserts the group.
    metadata.insert_group(1, {{"", "a", 1, 'T'}});
    try {
        metadata.insert_group(1, {{"", "b", 2, 'T'}});
        ADD_FAILURE() << "no exception";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "inserted");
    }
}

TEST(kernel_symbols_metadata, name_index_lists_each_modules_symbols_per_machine)
{
    kernel_symbols_metadata_t metadata;
    // The name init_module occurs in both ext4 and snd, and ext4 is on machines 0 and 5, so an
    // index that mixed up modules or machines would give other lists below.
    metadata.insert_group(0, {
                                 {"", "_stext", 0x1000, 'T'},
                                 {"ext4", "init_module", 0x9000, 't'},
                                 {"", "schedule", 0x2000, 'T'},
                                 {"snd", "init_module", 0x7000, 't'},
                                 {"ext4", "ext4_readdir", 0x8000, 't'},
                             });
    metadata.insert_group(5, {{"ext4", "ext4_readdir", 0x18000, 't'}});

    // Leads from module to machine to a list of pointers into metadata, which therefore has to
    // stay alive and unchanged while the index is in use.
    const kernel_symbol_name_index_t index = metadata.build_name_index();
    // The image map loader asks for "" (the kernel) and for module names, never symbol names.
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.count("init_module"), 0u);
    EXPECT_EQ(index.count("_stext"), 0u);

    const auto names_of = [&](std::string_view module, std::uint64_t vm) {
        std::vector<std::string> names;
        for (const kernel_symbol_entry_t* symbol : index.at(module).at(vm)) {
            EXPECT_EQ(symbol->module(), module);
            names.emplace_back(symbol->name());
        }
        // The pointers come in the storage order of the group, which is neither by name nor by
        // address, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(names_of("", 0), (std::vector<std::string>{"_stext", "schedule"}));
    EXPECT_EQ(names_of("ext4", 0), (std::vector<std::string>{"ext4_readdir", "init_module"}));
    EXPECT_EQ(names_of("ext4", 5), (std::vector<std::string>{"ext4_readdir"}));
    EXPECT_EQ(names_of("snd", 0), (std::vector<std::string>{"init_module"}));
    // The module has no symbols on machine 5, so the machine is not a key under it at all, rather
    // than one with an empty list.
    EXPECT_EQ(index.at("snd").count(5), 0u);

    // The pointers are the map's own entries, in the group's storage order.
    const auto* group = metadata.find_group(0);
    ASSERT_NE(group, nullptr);
    std::vector<const kernel_symbol_entry_t*> kernel_in_storage_order;
    // Taken by reference, because the address of a copy would not equal the pointer held in the
    // index.
    for (const auto& entry : group->entries) {
        if (entry.module().empty()) {
            kernel_in_storage_order.push_back(&entry);
        }
    }
    // Compares pointers and not texts, so an index that pointed to equal copies would fail here.
    EXPECT_EQ(index.at("").at(0), kernel_in_storage_order);
}

}
}
