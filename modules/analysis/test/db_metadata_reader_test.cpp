/*
 * Writes the metadata files of a capture's db folder, damages some of them and checks what the
 * readers make of the result. written_set_t gives each case a fresh folder, so damage from one
 * case cannot reach the next. read_db_metadata() is judged by the referenced paths it returns or
 * the exact text it throws. read_db_metadata_set() takes a state that was read before, an executor
 * that may be null and, in one test, a ready kernel symbol table. Its read with an executor must
 * match the serial one in contents, fault and logged lines.
 */
#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/simple_thread_executor.hpp"
#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "test_support/recording_log_sink.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis::db {
namespace {

using test::metadata_file;

/// A capture folder whose db folder holds a set as generation leaves it (counters.xml aside,
/// which may be absent), with three referenced interned paths among five.
class written_set_t {
public:
    written_set_t()
    {
        const auto db = capture_.make_directory("db");
        // The pool gives out ids from 3 on in the order of interning: libc.so gets 3,
        // app_process64 4, libgame.so 5, libunused.so 6 and libart.so 7. Marking 3, 5 and 7 as
        // referenced leaves out 4 and 6; the kernel id marked along with them adds no path to what
        // is read back.
        write::executable_path_pool_t pool;
        pool.intern("/system/lib64/libc.so");
        pool.intern("/system/bin/app_process64");
        pool.intern("/data/app/lib/libgame.so");
        pool.intern("/vendor/lib64/libunused.so");
        pool.intern("/apex/lib64/libart.so");
        write::write_executable_paths_metadata(pool, {id_t(3), id_t(5), id_t(7), id_t::kernel}, db);

        model::generic_process_model_t model;
        model.add_process(unique_process_id_t(10), 0, 321, "game");
        model.add_thread(unique_process_id_t(10), unique_thread_id_t(11), 321, false, false, false, "main", 0, 100);
        write::write_applications_metadata(model, db);

        const std::vector<kernel_symbol_t> symbols = {{"", "_stext", 0xffff000010080000, 'T'}};
        write::write_kernel_symbols_metadata(symbols, db);
        write::write_virtual_machines_metadata({0, 0, 100, std::nullopt}, false, db);
        write::write_state_metadata(db, "board", 100, false);
    }

    const capture_directory_t& directory() const noexcept { return directory_; }
    // Returned as const, yet its write() still changes files on disk, so even a const set can be
    // damaged through it.
    const test::capture_folder_writer_t& folder() const noexcept { return capture_; }

private:
    using id_t = executable_path_id_t;
    // Must stay above directory_, whose initializer calls capture_.root(): members are initialized
    // in the order of their declaration.
    test::capture_folder_writer_t capture_;
    capture_directory_t directory_{capture_.root()};
};

TEST(read_db_metadata, returns_the_referenced_interned_paths_in_order)
{
    const written_set_t set;
    EXPECT_EQ(read::read_db_metadata(set.directory()),
              (std::set<std::string>{"/apex/lib64/libart.so", "/data/app/lib/libgame.so", "/system/lib64/libc.so"}));
}

TEST(read_db_metadata, without_a_valid_state_nothing_else_is_read)
{
    // The empty string stands for a missing state.xml, the other text for a state file that is
    // there but does not count as valid.
    for (const char* state : {"", R"(<state version="1"/>)"}) {
        const written_set_t set;
        // Files that would fail the read if it looked at them.
        set.folder().write("db/executable_paths.xml", "broken");
        boost::filesystem::remove(set.directory().db / "kernel-symbols.xml");
        if (*state == '\0') {
            boost::filesystem::remove(set.directory().db / "state.xml");
        }
        else {
            set.folder().write("db/state.xml", metadata_file(state));
        }
        EXPECT_TRUE(read::read_db_metadata(set.directory()).empty()) << state;
    }
    // A capture without any db folder at all.
    test::capture_folder_writer_t empty;
    EXPECT_TRUE(read::read_db_metadata(capture_directory_t(empty.root())).empty());
}

TEST(read_db_metadata, only_interned_referenced_entries_count)
{
    struct case_t {
        const char* paths;
        std::set<std::string> expected;
    };
    // Ids 0 to 2 lie below the first interned id, 3, so the first row yields nothing although all
    // its paths are referenced. In the other two rows the entry goes to the id that comes first in
    // the file: with 3 first, the reference on 4 is lost; with 4 first, the path is returned
    // although 3 is the smaller id.
    const case_t cases[] = {
        {R"(<path id="0" path="a" referenced="yes"/><path id="1" path="b" referenced="yes"/><path id="2" path="c" referenced="yes"/>)",
         {}},
        // The second id of a path is referenced but holds no entry.
        {R"(<path id="3" path="/bin/sh"/><path id="4" path="/bin/sh" referenced="yes"/>)", {}},
        {R"(<path id="4" path="/bin/sh" referenced="yes"/><path id="3" path="/bin/sh"/>)", {"/bin/sh"}},
    };
    for (const auto& c : cases) {
        const written_set_t set;
        set.folder().write("db/executable_paths.xml",
                           metadata_file(std::string("<executable_paths>") + c.paths + "</executable_paths>"));
        EXPECT_EQ(read::read_db_metadata(set.directory()), c.expected) << c.paths;
    }
}

TEST(read_db_metadata, a_broken_file_fails_with_its_readers_error)
{
    struct case_t {
        const char* name;
        std::function<void(const test::capture_folder_writer_t&)> damage;
        const char* message;
    };
    const auto remove = [](const char* file) {
        return [file](const test::capture_folder_writer_t& folder) {
            boost::filesystem::remove(folder.root() / "db" / file);
        };
    };
    // The contents are captured as a copy, because the string passed in is gone by the time the
    // returned function runs.
    const auto replace = [](const char* file, std::string contents) {
        return [file, contents](const test::capture_folder_writer_t& folder) { folder.write(std::string("db/") + file, contents); };
    };
    // Messages are compared whole, so a row pins down which fault is reported. The order in which
    // a row does its damage does not matter: in the last one the kernel symbols are removed first,
    // but the executable paths are reported, because they are read first.
    const case_t cases[] = {
        {"no executable paths", remove("executable_paths.xml"),
         "Could not load executable paths metadata: Invalid db metadata file"},
        {"executable paths of version 1",
         replace("executable_paths.xml", metadata_file(R"(<executable_paths version="1"/>)")),
         "invalid executable paths metadata: Invalid db metadata file"},
        {"no kernel symbols", remove("kernel-symbols.xml"),
         "Could not load kernel symbols metadata: Invalid db metadata file"},
        {"virtual machine ending before its start",
         replace("virtual-machines.xml", metadata_file(R"(<virtual-machines><vm start="2" end="1"/></virtual-machines>)")),
         "start <= end"},
        {"process given twice",
         replace("applications.xml", metadata_file(R"(<applications><process uid="1"/><process uid="1"/></applications>)")),
         "inserted"},
        // Counters come first, then the executable paths, then the kernel symbols.
        {"counters of another machine, executable paths missing",
         [&](const test::capture_folder_writer_t& folder) {
             replace("counters.xml", metadata_file(R"(<counters><static_counter><vm vm="1"/></static_counter></counters>)"))(folder);
             remove("executable_paths.xml")(folder);
         },
         "Unexpected VM field in counters.xml"},
        {"both missing",
         [&](const test::capture_folder_writer_t& folder) {
             remove("kernel-symbols.xml")(folder);
             remove("executable_paths.xml")(folder);
         },
         "Could not load executable paths metadata: Invalid db metadata file"},
    };
    for (const auto& c : cases) {
        const written_set_t set;
        c.damage(set.folder());
        try {
            read::read_db_metadata(set.directory());
            ADD_FAILURE() << "read " << c.name;
        }
        catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
}

TEST(read_db_metadata, read_side_by_side_the_set_gives_the_same_contents_faults_and_lines)
{
    struct case_t {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;  // an empty text removes the file
    };
    // 0xzz has the prefix of a hexadecimal number but no valid digits, so the file is well-formed
    // XML and fails on its content.
    const std::string bad_symbol = metadata_file(R"(<kallsyms version="1"><vm><symbol name="f" type="T" address="0xzz"/></vm></kallsyms>)");
    const std::string bad_counters = metadata_file(R"(<counters><static_counter><vm vm="1"/></static_counter></counters>)");
    const std::string twice = metadata_file(R"(<applications><process uid="1"/><process uid="1"/></applications>)");
    const std::string bad_machine = metadata_file(R"(<virtual-machines><vm start="2" end="1"/></virtual-machines>)");
    const case_t cases[] = {
        {"complete", {}},
        {"kernel symbols without a number", {{"kernel-symbols.xml", bad_symbol}}},
        {"kernel symbols missing", {{"kernel-symbols.xml", ""}}},
        {"kernel symbols not parsed", {{"kernel-symbols.xml", "<kallsyms"}}},
        {"counters and kernel symbols broken", {{"counters.xml", bad_counters}, {"kernel-symbols.xml", bad_symbol}}},
        {"executable paths missing, kernel symbols broken", {{"executable_paths.xml", ""}, {"kernel-symbols.xml", bad_symbol}}},
        {"kernel symbols and applications broken", {{"kernel-symbols.xml", bad_symbol}, {"applications.xml", twice}}},
        {"applications broken", {{"applications.xml", twice}}},
        // The files after the kernel symbols are read while they are; their faults come in turn.
        {"virtual machines broken", {{"virtual-machines.xml", bad_machine}}},
        {"virtual machines and applications broken", {{"virtual-machines.xml", bad_machine}, {"applications.xml", twice}}},
        {"kernel symbols and virtual machines broken", {{"kernel-symbols.xml", bad_symbol}, {"virtual-machines.xml", bad_machine}}},
        {"kernel symbols missing, applications not parsed", {{"kernel-symbols.xml", ""}, {"applications.xml", "<applications"}}},
        {"applications not parsed", {{"applications.xml", "<applications"}}},
        {"virtual machines not parsed, applications broken",
         {{"virtual-machines.xml", "<virtual-machines"}, {"applications.xml", twice}}},
    };
    // What one read leaves behind, in a form that can be compared. The machines, symbol and
    // process count are filled in after the whole set was read, so they keep their empty defaults
    // when the read throws.
    struct outcome_t {
        std::string fault;
        std::vector<std::string> lines;
        std::vector<std::uint64_t> machines;
        std::string first_symbol;
        std::size_t processes = 0;
    };
    // Reads the state and then the set, and turns an exception into text so that both ways of
    // reading can be compared. The variable shares its name with the namespace, but a name before
    // :: is looked up among namespaces and types only, so read:: inside still means the namespace.
    const auto read = [](const capture_directory_t& directory, executor_interface_t* executor) {
        outcome_t outcome;
        // Made before the read starts, and its messages are taken after the catch, so lines logged
        // by a failed read count too.
        test::recording_log_sink_t sink{logging::log_level_t::error};
        try {
            // Dereferenced below without a check: the cases leave state.xml as written, so there
            // is a state.
            std::optional<state_metadata_t> state = read::read_state_metadata(directory.db);
            const db_metadata_t metadata = read::read_db_metadata_set(directory, std::move(*state), executor);
            outcome.machines = metadata.kernel_symbols.machines();
            // The address is 4 bytes past the start of _stext at 0xffff000010080000, so the lookup
            // must find the symbol around an address and not just one that starts there.
            const kernel_symbol_entry_t* const symbol = metadata.kernel_symbols.find_containing(0, 0xffff000010080004);
            outcome.first_symbol = symbol != nullptr ? std::string(symbol->name()) : "";
            outcome.processes = metadata.process_model.get_processes().size();
        }
        catch (const std::exception& e) {
            outcome.fault = e.what();
        }
        outcome.lines = sink.messages();
        return outcome;
    };
    simple_thread_executor_t side_by_side(false);
    // With a concurrency of 1 the comparison would say little about reading side by side, so the
    // test stops here.
    ASSERT_GT(side_by_side.concurrency(), 1u);
    for (const case_t& c : cases) {
        const written_set_t set;
        for (const auto& [file, contents] : c.files) {
            if (contents.empty()) {
                boost::filesystem::remove(set.directory().db / file);
            }
            else {
                set.folder().write(std::string("db/") + file, contents);
            }
        }
        const outcome_t serial = read(set.directory(), nullptr);
        const outcome_t parallel = read(set.directory(), &side_by_side);
        EXPECT_EQ(parallel.fault, serial.fault) << c.name;
        EXPECT_EQ(parallel.lines, serial.lines) << c.name;
        EXPECT_EQ(parallel.machines, serial.machines) << c.name;
        EXPECT_EQ(parallel.first_symbol, serial.first_symbol) << c.name;
        EXPECT_EQ(parallel.processes, serial.processes) << c.name;
        // What the serial read gives is what the table means.
        EXPECT_EQ(serial.fault.empty(), c.files.empty()) << c.name;
        EXPECT_EQ(serial.first_symbol, c.files.empty() ? "_stext" : "") << c.name;
    }
}

TEST(read_db_metadata, a_given_kernel_symbol_table_is_taken_and_its_file_never_read)
{
    const std::string twice = metadata_file(R"(<applications><process uid="1"/><process uid="1"/></applications>)");
    struct case_t {
        const char* name;
        // Null leaves the file as it was written, an empty string removes it and other text
        // replaces it.
        const char* kernel_symbols;  // empty: no file
        std::string applications;    // empty: as written
        const char* fault;
    };
    const case_t cases[] = {
        {"file as written", nullptr, "", ""},
        {"file missing", "", "", ""},
        {"file not parsed", "<kallsyms", "", ""},
        // The other files are still read, and their faults still come.
        {"file not parsed, applications broken", "<kallsyms", twice, "inserted"},
    };
    simple_thread_executor_t side_by_side(false);
    for (const case_t& c : cases) {
        const written_set_t set;
        if (c.kernel_symbols != nullptr) {
            if (*c.kernel_symbols == '\0') {
                boost::filesystem::remove(set.directory().db / "kernel-symbols.xml");
            }
            else {
                set.folder().write("db/kernel-symbols.xml", c.kernel_symbols);
            }
        }
        if (!c.applications.empty()) {
            set.folder().write("db/applications.xml", c.applications);
        }
        // The casts give both elements the same type, which the loop needs to deduce the list; a
        // bare nullptr has a type of its own.
        for (executor_interface_t* executor : {static_cast<executor_interface_t*>(nullptr),
                                               static_cast<executor_interface_t*>(&side_by_side)}) {
            // Made anew for each executor, since the table is moved into the read.
            kernel_symbols_metadata_t given;
            // Machine 4 with a symbol at 0x40 has nothing in common with the written file, whose
            // symbol the previous test finds on machine 0. Were the file read and merged in, the
            // list of machines below would no longer be just 4.
            given.insert_group(4, {{"mod", "given", 0x40, 't'}});
            std::string fault;
            try {
                std::optional<state_metadata_t> state = read::read_state_metadata(set.directory().db);
                const db_metadata_t metadata =
                    read::read_db_metadata_set(set.directory(), std::move(*state), executor, std::move(given));
                EXPECT_EQ(metadata.kernel_symbols.machines(), std::vector<std::uint64_t>{4}) << c.name;
                ASSERT_NE(metadata.kernel_symbols.find_exact(4, 0x40), nullptr) << c.name;
                EXPECT_EQ(metadata.kernel_symbols.find_exact(4, 0x40)->name(), "given") << c.name;
                EXPECT_EQ(metadata.process_model.get_processes().size(), 1u) << c.name;
            }
            catch (const std::exception& e) {
                fault = e.what();
            }
            // Both checks are needed. An expected empty fault is found in any text at position 0,
            // so only the first check catches an unwanted exception, while the second one looks at
            // the text of a wanted one.
            EXPECT_EQ(fault.empty(), *c.fault == '\0') << c.name << ": " << fault;
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
        }
    }
}

TEST(read_db_metadata, missing_optional_files_read_as_empty)
{
    const written_set_t set;
    // remove() returns false for a file that is not there and does not throw, so the loop works
    // whether or not counters.xml exists.
    for (const char* file : {"virtual-machines.xml", "applications.xml", "counters.xml"}) {
        boost::filesystem::remove(set.directory().db / file);
    }
    EXPECT_EQ(read::read_db_metadata(set.directory()).size(), 3u);
}

}
}
