/*
 * Tests opening zip archives and reading their entries' metadata, along with the error category
 * behind the exceptions. Helpers write real archives through libzip or assemble raw end records by
 * hand, and the tests then open them from a scratch folder that each test gets anew. Failures are
 * checked by code and by text, which starts with the archive's path. Entry names are treated as
 * plain data that must not touch the file system.
 */
#include "core/zip/zip_exception.hpp"
#include "core/zip/zip_file.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace corvane::zip {
namespace {

struct entry_t {
    std::string name;
    std::string contents;
    zip_int32_t method = ZIP_CM_STORE;
    bool encrypted = false;
};

/// Writes an archive with libzip, entries in order.
void write_archive(const boost::filesystem::path& file, const std::vector<entry_t>& entries)
{
    int error = 0;
    ::zip* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open failed");
    }
    for (const auto& entry : entries) {
        // The last argument 0 leaves the buffer with the caller: libzip reads it only when the
        // archive is closed, so the entries must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
        const zip_int64_t index = source == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), source, 0);
        if (index < 0 || zip_set_file_compression(archive, index, entry.method, 0) != 0
            || (entry.encrypted && zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret") != 0)) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("adding " + entry.name + " failed");
        }
    }
    // The archive is actually written here. A failed close leaves the handle open, so it still has
    // to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

/// Little-endian bytes of value, width bytes wide.
std::string le(std::uint64_t value, int width)
{
    // The lowest byte comes first: le(0x06064b50, 4) gives 50 4b 06 06, which is "PK" and two
    // bytes of 6. A width above 8 would shift by 64 bits or more, which is undefined.
    std::string bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    return bytes;
}

/// An archive that is only its end records: a zip64 record claiming entries entries, its locator
/// and the classic record that points to them.
std::string zip64_end_records(std::uint64_t entries)
{
    // The 44 is the size of the zip64 record without its first two fields: 56 bytes less 4 for the
    // signature and 8 for the size itself. The locator's offset is 0 because the record starts the
    // file. In the classic record the all-ones fields tell a reader to take the values from the
    // zip64 record.
    return le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(entries, 8)
        + le(entries, 8) + le(0, 8) + le(0, 8)              // zip64 end of central directory
        + le(0x07064b50, 4) + le(0, 4) + le(0, 8) + le(1, 4) // its locator
        + le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4)
        + le(0xffffffff, 4) + le(0, 2);
}

/// Runs body, which must throw zip_exception_t, and returns it.
template <typename F>
zip_exception_t expect_zip_exception(F body)
{
    // ADD_FAILURE does not end the test, so both failing paths return an exception with code 0 and
    // the caller's own checks still run. The specific handler stands first, or the general one
    // would take the expected exception too.
    try {
        body();
    }
    catch (const zip_exception_t& e) {
        return e;
    }
    catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return zip_exception_t(0, "");
    }
    ADD_FAILURE() << "no exception";
    return zip_exception_t(0, "");
}

TEST(zip_error_category, names_libzip_codes_and_nothing_else)
{
    // The exception is a temporary, so this reference relies on the category outliving the error
    // codes that refer to it.
    const auto& category = zip_exception_t(0, "").code().category();
    EXPECT_STREQ(category.name(), "libzip::errno");
    struct case_t {
        int code;
        const char* text;
    };
    // Holds the first and last named codes, 1 and 32, and the values just outside the range. 0
    // means no error in libzip, so it has no text of its own here.
    const case_t cases[] = {
        {0, "Unexpected error code"},  {1, "Multi-disk zip archives not supported"},
        {11, "Can't open file"},       {18, "Invalid argument"},
        {19, "Not a zip archive"},     {32, "Operation cancelled"},
        {33, "Unexpected error code"}, {-1, "Unexpected error code"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(category.message(c.code), c.text) << c.code;
        EXPECT_EQ(category.default_error_condition(c.code), std::error_condition(c.code, category));
    }
    const zip_exception_t e(ZIP_ER_NOZIP, "/some/app.apk");
    EXPECT_STREQ(e.what(), "/some/app.apk: Not a zip archive");
    EXPECT_EQ(e.code().value(), 19);
}

class zip_file_test : public ::testing::Test {
protected:
    test::scratch_directory_t dir;
};

TEST_F(zip_file_test, files_that_cannot_be_mapped_or_are_not_archives_are_rejected)
{
    const auto missing = (dir.path() / "missing.apk").string();
    const auto empty = dir.write("empty.apk", "").string();
    const auto text = dir.write("text.apk", "this is not an archive, only some text of reasonable length\n").string();
    struct case_t {
        std::string path;
        int code;
        const char* text;
    };
    // An empty file has nothing to map and counts as one that cannot be opened, with the same code
    // as a missing file. The text file opens but holds no archive records.
    const case_t cases[] = {
        {missing, ZIP_ER_OPEN, "Can't open file"},
        {empty, ZIP_ER_OPEN, "Can't open file"},
        {text, ZIP_ER_NOZIP, "Not a zip archive"},
    };
    for (const auto& c : cases) {
        const auto e = expect_zip_exception([&] { zip_file_t archive(c.path); });
        EXPECT_EQ(e.code().value(), c.code) << c.path;
        EXPECT_EQ(std::string(e.what()), c.path + ": " + c.text);
    }
}

TEST_F(zip_file_test, damaged_archives_fail_with_the_path_in_the_text)
{
    const auto good = dir.path() / "good.apk";
    write_archive(good, {{"a.so", std::string(4000, 'a'), ZIP_CM_DEFLATE}, {"b.so", "bbbb"}});
    const std::string bytes = test::contents_of(good);
    // Searching backwards finds the end record, which closes the archive; searching forwards finds
    // the first central directory header. The edits below use offsets from these two positions.
    const std::size_t eocd = bytes.rfind("PK\x05\x06");
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(eocd, std::string::npos);
    ASSERT_NE(central, std::string::npos);

    std::string bad_central = bytes;
    // Turns the header's "PK" into "PX", so the end record leads to something that is not a
    // directory header.
    bad_central[central + 1] = 'X';
    std::string count_too_large = bytes;
    // Bytes 8 to 11 of the end record hold the two entry counts, for this disk and in total. Both
    // become 65535, though the archive has two entries.
    count_too_large[eocd + 8] = count_too_large[eocd + 10] = '\xff';
    count_too_large[eocd + 9] = count_too_large[eocd + 11] = '\xff';
    std::string offset_past_end = bytes;
    // The directory offset starts at byte 16, low byte first. Three bytes of 7f give at least
    // 8355711, far beyond the end of this small file.
    offset_past_end[eocd + 16] = offset_past_end[eocd + 17] = offset_past_end[eocd + 18] = '\x7f';

    // The first two cases are cut short, one halfway through the file and one ten bytes into the
    // end record, before the total count.
    const std::string cases[] = {
        bytes.substr(0, bytes.size() / 2),
        bytes.substr(0, eocd + 10),
        bad_central,
        count_too_large,
        offset_past_end,
        // A count no file could hold must not size anything.
        zip64_end_records(std::uint64_t{1} << 40),
    };
    int n = 0;
    for (const auto& damaged : cases) {
        const auto path = dir.write("damaged" + std::to_string(n++) + ".apk", damaged).string();
        const auto e = expect_zip_exception([&] { zip_file_t archive(path); });
        EXPECT_NE(e.code().value(), 0) << path;
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    }
}

TEST_F(zip_file_test, stat_reports_each_entry_as_stored_in_the_archive)
{
    // libzip can be built without AES, so the encrypted entry is added only when this build can
    // write it.
    const bool can_encrypt = zip_encryption_method_supported(ZIP_EM_AES_256, 1) != 0;
    std::vector<entry_t> entries = {
        {"lib/aarch64-v8a/libstored.so", "stored bytes", ZIP_CM_STORE},
        {"lib/aarch64-v8a/libdeflated.so", std::string(5000, 'z'), ZIP_CM_DEFLATE},
        {"AndroidManifest.xml", "", ZIP_CM_STORE},
    };
    if (can_encrypt) {
        entries.push_back({"assets/secret.bin", "hidden", ZIP_CM_STORE, true});
    }
    const auto path = dir.path() / "app.apk";
    write_archive(path, entries);

    zip_file_t opened(path.string());
    // The checks below run on the object that was moved to, so they also show that a move keeps
    // the path and the open archive usable.
    const zip_file_t archive = std::move(opened);
    EXPECT_EQ(archive.get_path(), path.string());
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        const auto s = archive.stat(i);
        EXPECT_EQ(s.index, i);
        EXPECT_TRUE(s.has_name);
        EXPECT_EQ(s.name, entries[i].name);
        EXPECT_EQ(s.size, entries[i].contents.size()) << s.name;
        EXPECT_EQ(s.compressed, entries[i].method != ZIP_CM_STORE) << s.name;
        EXPECT_EQ(s.encrypted, entries[i].encrypted) << s.name;
    }

    // The first index past the end and the largest 64-bit value, which would turn into -1 if it
    // were narrowed to a signed type.
    for (const std::uint64_t past : {std::uint64_t{entries.size()}, ~std::uint64_t{0}}) {
        const auto e = expect_zip_exception([&] { archive.stat(past); });
        EXPECT_EQ(e.code().value(), ZIP_ER_INVAL);
        EXPECT_EQ(std::string(e.what()), path.string() + ": Invalid argument");
    }
}

TEST_F(zip_file_test, the_archive_reads_from_its_mapping_not_from_the_file_name)
{
    const auto path = dir.path() / "app.apk";
    write_archive(path, {{"first.so", "1"}});
    const zip_file_t archive(path.string());
    // Replacing the file afterwards changes nothing for the open archive.
    boost::filesystem::remove(path);
    write_archive(path, {{"other.so", "22"}, {"more.so", "333"}});
    EXPECT_EQ(archive.stat(0).name, "first.so");
    // The new file has an entry at index 1 and the old one does not, so the throw shows that the
    // count also comes from the old archive.
    EXPECT_THROW(archive.stat(1), zip_exception_t);
}

TEST_F(zip_file_test, hostile_entry_names_stay_names)
{
    const auto nested = dir.path() / "a/b";
    boost::filesystem::create_directories(nested);
    const auto absolute = dir.path() / "absolute-target";
    // Resolved from the archive's folder a/b, "../../x" would land in the scratch folder itself
    // and "./../y" in a, so the listing below would reveal either file.
    const std::vector<entry_t> entries = {
        {"../../x", "escape"},
        {absolute.string(), "absolute"},
        {"./../y", "dot"},
    };
    const auto path = nested / "app.apk";
    write_archive(path, entries);

    const zip_file_t archive(path.string());
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(archive.stat(i).name, entries[i].name);
    }
    // Nothing was written where the names point: the folder holds only what the test made.
    EXPECT_FALSE(boost::filesystem::exists(absolute));
    std::vector<std::string> listed;
    for (const auto& e : boost::filesystem::recursive_directory_iterator(dir.path())) {
        listed.push_back(boost::filesystem::relative(e.path(), dir.path()).string());
    }
    // Directory iteration has no fixed order, so the paths are sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "a/b", "a/b/app.apk"}));
}

}
}
