/*
 * Pins down the byte layout of annotation records and the size bound computed for them. Expected
 * bytes start with a kind byte, followed by the packed fields and then the text or image behind
 * its length. Packed numbers carry seven bits per byte, low bits first, with the sign taken from
 * the last byte.
 */
#include "analysis/db/write/annotation_record.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using bytes_t = std::vector<std::uint8_t>;

bytes_t encoded(const annotation_record_t& record)
{
    // The buffer has the bound's size, and the writer returns what it left unused, so the
    // difference is the encoded length.
    std::vector<std::byte> buffer(max_annotation_record_size(record));
    const auto rest = write_annotation_record(buffer, record);
    bytes_t bytes;
    for (std::size_t i = 0; i < buffer.size() - rest.size(); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
    }
    return bytes;
}

TEST(annotation_record, encodes_each_kind_field_by_field)
{
    const std::array<std::byte, 2> image{std::byte{0xAB}, std::byte{0xCD}};
    // 300 needs two packed bytes, 0xAC 0x02: the low seven bits, 0x2C, with the continuation bit
    // set, then 2.
    const auto utid = static_cast<unique_thread_id_t>(300);
    struct case_t {
        const char* name;
        annotation_record_t record;
        bytes_t bytes;
    };
    const std::vector<case_t> cases{
        // Without a task the utid is all ones: the packed -1, one byte.
        {"bookmark without task", annotation_bookmark_record_t{unique_thread_id_t::system_wide, 0xFF0000FF, "go"},
         {0x00, 0x7F, 0xFF, 0x81, 0x80, 0xF8, 0x0F, 0x02, 'g', 'o'}},
        // The outermost nested channel is INT32_MIN, sign-extended in 5 bytes.
        {"text on the outermost channel", annotation_text_record_t{utid, 1, INT32_MIN, 7, "x"},
         {0x01, 0xAC, 0x02, 0x01, 0x80, 0x80, 0x80, 0x80, 0x78, 0x07, 0x01, 'x'}},
        {"channel name", annotation_channel_name_record_t{utid, 2, -1, 64, "ch"},
         {0x02, 0xAC, 0x02, 0x02, 0x7F, 0xC0, 0x00, 0x02, 'c', 'h'}},
        {"group name", annotation_group_name_record_t{utid, 3, 5, ""}, {0x03, 0xAC, 0x02, 0x03, 0x05, 0x00}},
        {"visual", annotation_visual_record_t{utid, image}, {0x04, 0xAC, 0x02, 0x02, 0xAB, 0xCD}},
        {"visual without image", annotation_visual_record_t{utid, {}}, {0x04, 0xAC, 0x02, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoded(c.record), c.bytes) << c.name;
    }
}

TEST(annotation_record, largest_values_fit_the_bound_the_stream_allocates)
{
    const std::string text(300, 't');
    const auto all_ones = unique_thread_id_t::system_wide;
    // As a signed 64-bit number this is the minimum, which takes the full ten packed bytes. All
    // ones is -1 and takes only one, so the largest bit pattern is not the longest encoding.
    const auto top = static_cast<unique_thread_id_t>(std::uint64_t{1} << 63);
    const std::vector<annotation_record_t> records{
        annotation_bookmark_record_t{top, UINT32_MAX, text},
        annotation_text_record_t{top, std::uint64_t{1} << 63, INT32_MIN, UINT32_MAX, text},
        annotation_channel_name_record_t{top, std::uint64_t{1} << 63, INT32_MAX, UINT32_MAX, text},
        annotation_group_name_record_t{all_ones, std::uint64_t{1} << 63, UINT32_MAX, text},
    };
    for (const auto& record : records) {
        // Encoding into exactly the bound must not run short.
        EXPECT_NO_THROW(encoded(record)) << record.index();
    }
    // The kind byte and the ten-byte utid alone exceed three bytes, so the write has to fail with
    // an assertion instead of running past the span.
    std::array<std::byte, 3> small{};
    try {
        (void)write_annotation_record(small, annotation_bookmark_record_t{top, 0, "x"});
        FAIL() << "a record larger than its room was written";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "unexpected short write");
    }
}

}
}
