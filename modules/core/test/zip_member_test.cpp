/*
 * Tests reading the members of an archive, both as stored ranges inside it and as streams of
 * blocks. An archive builder produces the bytes and records where it put each member's data, which
 * gives the tests an independent answer to compare with and exact places to damage. Sound archives
 * must give back the same contents for each layout and block size. Damaged ones must end in an
 * exception or in a range that stays inside the file.
 */
#include "core/zip/zip_exception.hpp"
#include "core/zip/zip_file.hpp"

#include "test_support/archive/zip_archive_builder.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace corvane::zip {
namespace {

std::string pattern(std::size_t size)
{
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        // Without the i / 13 term the bytes would repeat every 256, and a block read from the
        // wrong multiple of 256 would look right. With it, byte 0 is 0 and byte 256 is 19.
        bytes.push_back(static_cast<char>((i * 7 + i / 13) & 0xff));
    }
    return bytes;
}

test::zip_entry_t member(std::string name, std::string contents)
{
    return test::zip_entry_t::make(std::move(name), std::move(contents));
}

std::string read_all(const zip_file_t& archive, std::uint64_t index, std::size_t block)
{
    zip_member_t member = archive.open_member(index);
    std::string out;
    std::vector<std::byte> buffer(block);
    for (;;) {
        // A positive result is the number of bytes placed in the buffer, 0 is the end and a
        // negative one an error. The block size must not be 0, as an empty buffer leaves no room
        // for progress.
        const std::int64_t n = member.read(buffer);
        if (n < 0) {
            // Must not return: a negative count that reached the append below would be cast to a
            // huge length.
            member.raise_error();
        }
        if (n == 0) {
            return out;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
}

class zip_member_test : public ::testing::Test {
protected:
    zip_file_t open(const std::string& name, const std::string& bytes) const
    {
        return zip_file_t(dir.write(name, bytes).string());
    }

    test::scratch_directory_t dir;
};

TEST_F(zip_member_test, stored_ranges_match_where_the_writer_put_the_data)
{
    struct case_t {
        const char* name;
        test::zip_entry_t member;
    };
    const std::string data = pattern(3000);
    std::vector<case_t> cases = {
        {"plain", member("lib/a.so", data)},
        {"descriptor with signature", member("b.so", data).with_descriptor()},
        {"descriptor without signature",
         member("c.so", data).with_descriptor(false)},
        {"zip64 sizes", member("d.so", data).as_zip64()},
        {"zip64 with descriptor", member("e.so", data).with_descriptor().as_zip64()},
        {"odd data offset", member("f.so", data).padded(5)},
        {"empty", member("g.so", "")},
    };
    test::zip_archive_builder_t builder;
    for (const case_t& c : cases) {
        builder.add(c.member);
    }
    const std::string bytes = builder.build();
    const zip_file_t archive = open("app.apk", bytes);
    // Stops the test on a mismatch, because the loop uses one index for the cases, the archive's
    // entries and the builder's places, all in the order of adding.
    ASSERT_EQ(archive.count(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const zip_stored_range_t range = archive.stored_data(i);
        const test::zip_entry_place_t& place = builder.places()[i];
        EXPECT_EQ(range.offset, place.data_offset);
        EXPECT_EQ(range.offset + range.bytes.size(), place.data_end);
        // Compares just the contents' own length from the start of the range; where the range ends
        // is checked separately above, against the builder's record.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.bytes.data()), cases[i].member.contents.size()),
                  cases[i].member.contents);
        EXPECT_FALSE(archive.stat(i).compressed);
        EXPECT_EQ(read_all(archive, i, 1000), cases[i].member.contents);
    }
}

TEST_F(zip_member_test, members_read_back_whole_in_any_block_size)
{
    const std::string big = pattern(100000);
    test::zip_archive_builder_t builder;
    builder.add(member("stored.so", big))
        .add(member("deflated.so", big).deflated())
        .add(member("deflated-descriptor.so", big).deflated().with_descriptor())
        .add(member("nothing.so", "").deflated());
    const zip_file_t archive = open("app.apk", builder.build());
    // One byte at a time, a middling block, and 1048576 bytes, which is more than the 100000 of
    // the largest member, so the buffer can hold it whole.
    for (const std::size_t block : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
        EXPECT_EQ(read_all(archive, 0, block), big) << block;
        EXPECT_EQ(read_all(archive, 1, block), big) << block;
        EXPECT_EQ(read_all(archive, 2, block), big) << block;
        EXPECT_EQ(read_all(archive, 3, block), "") << block;
    }
    EXPECT_TRUE(archive.stat(1).compressed);
    // The four members have indices 0 to 3, so 4 is the first one past the end.
    EXPECT_THROW(archive.open_member(4), zip_exception_t);
}

TEST_F(zip_member_test, corrupt_deflated_data_is_a_read_error)
{
    test::zip_archive_builder_t builder;
    builder.add(member("x.so", pattern(5000)).deflated());
    std::string bytes = builder.build();
    const auto& place = builder.places()[0];
    for (std::uint64_t i = place.data_offset; i < place.data_end; ++i) {
        // In a deflate stream the low three bits of the first byte are the last-block flag and the
        // block type. With ff the type is 3, which the format reserves, so decoding fails at the
        // first block.
        bytes[i] = '\xff';
    }
    // Outside the try block: the records are intact, so opening has to succeed and the error may
    // come only from reading.
    const zip_file_t archive = open("bad.apk", bytes);
    try {
        read_all(archive, 0, 4096);
        ADD_FAILURE() << "no read error";
    }
    catch (const zip_exception_t& e) {
        EXPECT_EQ(std::string(e.what()).rfind(dir.path().string(), 0), 0u) << e.what();
    }
}

TEST_F(zip_member_test, records_that_disagree_or_leave_the_archive_are_inconsistent)
{
    struct case_t {
        const char* name;
        test::zip_entry_t member;
    };
    // Each member's local header contradicts its central directory record: another name in the
    // first case, a size of 3 for four bytes of data in the second.
    const std::vector<case_t> cases = {
        {"local header names another entry", member("a.so", "data").local_header_name("b.so")},
        {"local size differs", member("a.so", "data").local_header_size(3)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::zip_archive_builder_t builder;
        builder.add(c.member);
        // Also outside the try block, so the archive must open and the disagreement must surface
        // when the stored range is asked for.
        const zip_file_t archive = open("bad.apk", builder.build());
        try {
            archive.stored_data(0);
            ADD_FAILURE() << "accepted";
        }
        catch (const zip_exception_t& e) {
            EXPECT_EQ(e.code().value(), ZIP_ER_INCONS);
        }
    }
}

TEST_F(zip_member_test, damaged_records_give_errors_or_ranges_inside_the_archive)
{
    // Every byte of the records (not the data) overwritten in turn: the result is either an
    // error of the archive or a range inside the mapping; the sanitizers catch any stray read.
    test::zip_archive_builder_t builder;
    builder.add(member("lib/x.so", pattern(200)).with_descriptor())
        .add(member("y.so", pattern(100)).as_zip64());
    const std::string good = builder.build();
    const auto& places = builder.places();
    std::size_t errors = 0;
    std::size_t accepted = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The lengths 200 and 100 repeat the pattern sizes given to the builder above and must
        // change with them, or the sweep would skip record bytes or damage data.
        const bool in_data = (at >= places[0].data_offset && at < places[0].data_offset + 200)
                             || (at >= places[1].data_offset && at < places[1].data_offset + 100);
        if (in_data) {
            continue;
        }
        // High and zero values push sizes, offsets and counts to opposite ends. Where a byte
        // already has the value written, the archive stays whole and must be accepted.
        for (const char value : {'\xff', '\x00'}) {
            std::string bytes = good;
            bytes[at] = value;
            const auto file = dir.write("damaged.apk", bytes);
            try {
                // Opened inside the try block, since damage may show either here or only when a
                // range is asked for. The archive is gone again before the next round rewrites the
                // same file name.
                const zip_file_t archive(file.string());
                for (std::uint64_t i = 0; i < archive.count(); ++i) {
                    const zip_stored_range_t range = archive.stored_data(i);
                    ASSERT_LE(range.offset + range.bytes.size(), bytes.size());
                    // Counts members, while errors counts archives: one whose first member is fine
                    // and whose second throws adds to both.
                    ++accepted;
                }
            }
            catch (const std::system_error&) {
                ++errors;
            }
        }
    }
    // Both outcomes occur: the sweep reaches the checks and also passes bytes nobody reads.
    EXPECT_GT(errors, 0u);
    EXPECT_GT(accepted, 0u);
}

}
}
