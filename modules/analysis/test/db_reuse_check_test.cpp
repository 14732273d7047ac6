/*
 * Checks the decision whether the db folder of a capture can be used again. The fixture writes a
 * complete database, and check_db_reuse() is run on it whole or after damage. The result holds the
 * metadata that was read, or a rejection that names the file at fault, or neither when there is no
 * db folder. The same check also comes in two halves, where precheck_db_reuse() yields a state
 * that finish_db_reuse_check() takes over. Content that parses but breaks a rule comes out as an
 * exception instead.
 */
#include "analysis/db/read/db_reuse_check.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "metadata_file_text.hpp"
#include "test_support/capture_database_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace corvane::analysis::db {
namespace {

/// A capture whose db folder holds a complete database with every metadata file that is read
/// back, one referenced image among them.
class db_reuse_check_test : public testing::Test {
protected:
    db_reuse_check_test()
    {
        test::write_capture_database(root, {"/bin/app"}, {{"", "_stext", 0x1000, 'T'}});
        model::generic_process_model_t model;
        model.add_process(unique_process_id_t(10), 0, 321, "game");
        model.add_thread(unique_process_id_t(10), unique_thread_id_t(11), 321, false, false, false, "main", 0, 100);
        write::write_applications_metadata(model, directory.db);
        write::write_virtual_machines_metadata({0, 0, 100, std::nullopt}, false, directory.db);
        write_file("counters.xml", test::metadata_file("<counters/>"));
    }

    void write_file(const std::string& name, const std::string& contents) const
    {
        // trunc drops the old contents, so a shorter text leaves no old tail behind. The stream is
        // closed when the method returns, so a reader called afterwards sees the whole file.
        boost::filesystem::ofstream out(directory.db / name, std::ios::binary | std::ios::trunc);
        out << contents;
    }

    // Gives the exact bytes, so that a test can damage a file and put it back. A file that cannot
    // be opened gives an empty string.
    std::string contents(const std::string& name) const
    {
        boost::filesystem::ifstream in(directory.db / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // These three must keep their order, since root is built from scratch and directory from root.
    test::scratch_directory_t scratch;
    boost::filesystem::path root = scratch.path() / "capture";
    // The comma expression creates the folder first and then yields root for the constructor.
    capture_directory_t directory{(boost::filesystem::create_directories(root), root)};
};

TEST_F(db_reuse_check_test, a_complete_database_is_reusable_with_its_images)
{
    const read::db_reuse_check_t check = read::check_db_reuse(directory);
    ASSERT_TRUE(check.database.has_value()) << check.rejection;
    EXPECT_EQ(check.database->metadata.state.name, "board");
    EXPECT_EQ(check.database->referenced_paths, std::set<std::string>{"/bin/app"});
    EXPECT_EQ(check.rejection, "");
    // The set the check read is handed on whole, so reuse never reads it again.
    EXPECT_EQ(check.database->metadata.db, directory.db);
    const auto* kernel_symbol = check.database->metadata.kernel_symbols.find_exact(0, 0x1000);
    ASSERT_NE(kernel_symbol, nullptr);
    EXPECT_EQ(check.database->metadata.executable_paths.entries().size(),
              read::read_executable_path_metadata(directory.db).entries().size());
}

TEST_F(db_reuse_check_test, every_damaged_metadata_file_makes_the_database_not_reusable_naming_it)
{
    // Mode 000 keeps root out of nothing: a folder in the file's place stands in for it there.
    const bool as_root = ::geteuid() == 0;
    const char* const files[] = {"state.xml",          "counters.xml",         "executable_paths.xml",
                                 "applications.xml",   "kernel-symbols.xml",   "virtual-machines.xml"};
    for (const char* file : files) {
        // Each of the 18 combinations puts its file back at the end, so that one file at a time is
        // damaged. The checks inside are all of the EXPECT kind, which goes on after a failure, so
        // the restoring lines still run.
        for (const char* damage : {"garbage", "cut", "unreadable"}) {
            SCOPED_TRACE(std::string(file) + ", " + damage);
            const std::string whole = contents(file);
            const auto path = directory.db / file;
            if (std::string(damage) == "garbage") {
                write_file(file, "\x89PNG\r\n\x1a\n\xff\xfe garbage");
            }
            else if (std::string(damage) == "cut") {
                // The division rounds down, so 101 bytes would leave the first 50, and the end of
                // the document is lost.
                write_file(file, whole.substr(0, whole.size() / 2));
            }
            else if (as_root) {
                boost::filesystem::remove(path);
                boost::filesystem::create_directory(path);
            }
            else {
                boost::filesystem::permissions(path, boost::filesystem::no_perms);
            }
            // Even at debug level nothing may be logged: the damage is told through the rejection
            // alone.
            test::recording_log_sink_t sink{logging::log_level_t::debug};
            const read::db_reuse_check_t check = read::check_db_reuse(directory);
            EXPECT_FALSE(check.database.has_value());
            std::ostringstream quoted;
            // Streaming a Boost path puts it in double quotes, so the rejection must start with
            // the quoted path and a space. rfind() from position 0 can match only there, which
            // makes it a test of the beginning.
            quoted << path;
            EXPECT_EQ(check.rejection.rfind(quoted.str() + " ", 0), 0u) << check.rejection;
            EXPECT_TRUE(sink.records.empty()) << sink.records.front().message;
            // Gives the rights back before the file is replaced. remove_all() clears a plain file
            // as well as the folder put in its place when running as root, and that folder has to
            // go because write_file() cannot open a path that is a folder.
            boost::filesystem::permissions(path, boost::filesystem::owner_all);
            boost::filesystem::remove_all(path);
            write_file(file, whole);
        }
    }
}

TEST_F(db_reuse_check_test, absent_optional_files_read_as_empty_and_required_ones_reject)
{
    // These files stay away for the rest of the test, so the rejections below have to come about
    // without them.
    for (const char* optional : {"counters.xml", "applications.xml", "virtual-machines.xml"}) {
        boost::filesystem::remove(directory.db / optional);
    }
    EXPECT_TRUE(read::check_db_reuse(directory).database.has_value());

    struct case_t {
        const char* file;
        const char* rejection_end;
        bool before_set;  // rejected by the checks before the metadata set is read
    };
    const case_t cases[] = {
        {"index.db", "index.db\" is missing", true},
        {"data.db", "data.db\" is missing", true},
        {"state.xml", "state.xml\" is missing", true},
        {"executable_paths.xml", "executable_paths.xml\" is missing", false},
        {"kernel-symbols.xml", "kernel-symbols.xml\" is missing", false},
    };
    for (const case_t& c : cases) {
        const std::string whole = contents(c.file);
        boost::filesystem::remove(directory.db / c.file);
        const read::db_reuse_check_t check = read::check_db_reuse(directory);
        EXPECT_FALSE(check.database.has_value()) << c.file;
        const std::string end = c.rejection_end;
        // The size is tested first because the subtraction is unsigned and would wrap for a
        // rejection shorter than the ending. The escaped quote in the ending is the one that
        // closes the quoted path.
        EXPECT_TRUE(check.rejection.size() >= end.size()
                    && check.rejection.compare(check.rejection.size() - end.size(), end.size(), end) == 0)
            << check.rejection;
        // The two halves of the check say what the whole says, each at its own point.
        read::db_reuse_precheck_t precheck = read::precheck_db_reuse(directory);
        // With index.db missing, the precheck gives no state and already has the final rejection.
        // With kernel-symbols.xml missing, it gives a state and an empty rejection, and the second
        // half then reports the file.
        EXPECT_EQ(!precheck.state.has_value(), c.before_set) << c.file;
        if (precheck.state) {
            EXPECT_EQ(precheck.rejection, "");
            EXPECT_EQ(read::finish_db_reuse_check(directory, std::move(*precheck.state)).rejection, check.rejection);
        } else {
            EXPECT_EQ(precheck.rejection, check.rejection);
        }
        write_file(c.file, whole);
    }
    write_file("index.db", "not a database index");
    EXPECT_NE(read::check_db_reuse(directory).rejection.find("has no valid database header"), std::string::npos);

    // Without any db folder there is nothing to say.
    boost::filesystem::remove_all(directory.db);
    const read::db_reuse_check_t none = read::check_db_reuse(directory);
    EXPECT_FALSE(none.database.has_value());
    // An empty rejection does not mean success by itself: here it comes without a database, so a
    // caller has to look at the database first.
    EXPECT_EQ(none.rejection, "");
}

TEST_F(db_reuse_check_test, a_content_error_keeps_its_text_after_a_line_naming_the_file)
{
    // This is well-formed XML that gives process 1 twice. Unlike the damaged files above, it is
    // not turned into a rejection: the assertion passes through the check as an exception with its
    // own text, and the file is named in the log.
    write_file("applications.xml",
               test::metadata_file(R"(<applications><process uid="1"/><process uid="1"/></applications>)"));
    test::recording_log_sink_t sink{logging::log_level_t::error};
    try {
        read::check_db_reuse(directory);
        ADD_FAILURE() << "accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_EQ(std::string(e.what()), "inserted");
    }
    ASSERT_EQ(sink.records.size(), 1u);
    std::ostringstream expected;
    expected << "Error while reading " << directory.db / "applications.xml";
    EXPECT_EQ(sink.records[0].message, expected.str());
    EXPECT_EQ(sink.records[0].level, logging::log_level_t::error);
}

}
}
