#include "analysis/db/write/db_spe_event_streams.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

std::vector<std::uint8_t> encoded(const spe_record_body_t& body)
{
    std::vector<std::byte> buffer(spe_record_size_bound(body) - 15);  // the bound holds cpu and utid too
    const auto rest = encode_spe_record(buffer, body);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < buffer.size() - rest.size(); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
    }
    return bytes;
}

TEST(spe_record, encodes_its_body_field_by_field)
{
    struct case_t {
        const char* name;
        spe_record_body_t body;
        std::vector<std::uint8_t> bytes;
    };
    const case_t cases[] = {
        {"no counters and no interval end with the presence byte 0",
         {0x10, -1, 0x80, {}, 2, 0, 1, 0, 5, std::nullopt},
         {0x10, 0x7F, 0x80, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00}},
        {"counters, a path and an interval",
         {0x400000, 2, 0x00, {{0, 200}, {16, 3}}, 0x42, 7, 2, 6, 7, 60},
         {0x80, 0x80, 0x80, 0x02,  // address
          0x02, 0x00,              // path, flags
          0x02, 0x00, 0xC8, 0x01, 0x10, 0x03,  // two counters
          0xC2, 0x00,                          // events: bit 6 set takes a second byte
          0x07, 0x02, 0x06, 0x07,              // data source, class, subclass, present
          0x01, 0x3C}},                        // the interval behind its presence byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.body), c.bytes);
    }
}

// A buffer with room past the bound takes the fields a word at a time, an exact one field by
// field through the codec: both give the same bytes, at every field length.
TEST(spe_record, encodes_alike_with_room_for_word_stores_and_without)
{
    std::vector<std::uint64_t> edges = {0, 1, ~0ull, ~0ull >> 1, std::uint64_t{1} << 63};
    for (unsigned bits = 6; bits < 63; bits += 7) {
        const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
        edges.insert(edges.end(), {top, top + 1, ~top, ~top - 1});
    }
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const std::uint64_t e = edges[i];
        const std::uint64_t f = edges[(i + 5) % edges.size()];
        spe_record_body_t body{e, static_cast<std::int64_t>(f), static_cast<std::uint8_t>(e), {},
                               f, static_cast<std::uint16_t>(e), static_cast<std::uint8_t>(f),
                               static_cast<std::uint8_t>(e >> 8), static_cast<std::uint8_t>(f >> 8), std::nullopt};
        if (i % 2 == 0) {
            body.interval = e >> 1;
        }
        for (std::uint8_t k = 0; k < i % 5; ++k) {
            body.counters.push_back({static_cast<std::uint8_t>(k * 7), static_cast<std::uint16_t>(edges[(i + k) % edges.size()])});
        }
        const std::vector<std::uint8_t> exact = encoded(body);
        std::vector<std::byte> roomy(spe_record_size_bound(body));
        const auto rest = encode_spe_record(roomy, body);
        std::vector<std::uint8_t> words;
        for (std::size_t k = 0; k < roomy.size() - rest.size(); ++k) {
            words.push_back(static_cast<std::uint8_t>(roomy[k]));
        }
        EXPECT_EQ(words, exact) << "edge " << i;
    }
}

TEST(spe_record, the_size_bound_holds_the_largest_values)
{
    spe_record_body_t body{~0ull, -1, 0xFF, {}, ~0ull, 0xFFFF, 0xFF, 0xFF, 0xFF, ~0ull >> 1};
    for (std::uint8_t i = 0; i < 32; ++i) {
        body.counters.push_back({i, 0xFFFF});
    }
    // A whole record as the stream writes it: the largest cpu and utid, then the body.
    std::vector<std::byte> buffer(spe_record_size_bound(body));
    EXPECT_NO_THROW({
        auto out = corvane::db::codec::write_packed_u32(buffer, 0xFFFFFFFF);
        out = corvane::db::codec::write_packed_u64(out, ~0ull);
        encode_spe_record(out, body);
    });
}

}
}
