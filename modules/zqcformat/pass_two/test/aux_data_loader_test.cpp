#include "zqcformat/pass_two/aux_data_loader.hpp"

#include "test_support/assertion_text.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

/// A data file whose bytes are their own offsets ('A' + offset % 26), and pieces over it.
class loader_fixture_t {
public:
    explicit loader_fixture_t(std::vector<state::spe_aux_piece_t> cpu_pieces)
    {
        std::string bytes;
        for (int i = 0; i < 200; ++i) {
            bytes.push_back(static_cast<char>('A' + i % 26));
        }
        scratch_.write("0000000000", bytes);
        pieces_[3] = std::move(cpu_pieces);
    }

    aux_data_loader_t& loader() { return loader_; }

    /// The spans of one range as text.
    std::vector<std::string> load(std::uint64_t offset, std::uint64_t length)
    {
        std::vector<std::string> texts;
        for (const auto span : loader_.load(3, offset, length)) {
            texts.emplace_back(reinterpret_cast<const char*>(span.data()), span.size());
        }
        return texts;
    }

private:
    test::scratch_directory_t scratch_;
    capture::data_mapping_set_t files_{scratch_.path()};
    aux_data_loader_t::pieces_t pieces_;
    aux_data_loader_t loader_{files_, pieces_};
};

/// Piece: file bytes [offset, offset + length) hold stream bytes [aux_offset, aux_offset + length).
state::spe_aux_piece_t piece(std::uint64_t file_offset, std::uint64_t length, std::uint64_t aux_offset)
{
    return {0, file_offset, length, aux_offset, length};
}

TEST(aux_data_loader, a_range_across_two_pieces_gives_two_spans_and_the_next_range_starts_at_the_second)
{
    // Stream 100..110 is file 0..10 ("A".."J"), stream 110..120 is file 20..30 ("U".."Z", "A".."D").
    loader_fixture_t f({piece(0, 10, 100), piece(20, 10, 110)});
    EXPECT_EQ(f.load(105, 10), (std::vector<std::string>{"FGHIJ", "UVWXY"}));
    // Had the loader not stayed on the second piece, the rest of it would be lost.
    EXPECT_EQ(f.load(115, 5), (std::vector<std::string>{"ZABCD"}));
}

TEST(aux_data_loader, ranges_sharing_a_piece_are_cut_from_it_in_turn)
{
    loader_fixture_t f({piece(0, 10, 0)});
    EXPECT_EQ(f.load(0, 3), (std::vector<std::string>{"ABC"}));
    EXPECT_EQ(f.load(3, 4), (std::vector<std::string>{"DEFG"}));
    EXPECT_EQ(f.load(7, 3), (std::vector<std::string>{"HIJ"}));
}

TEST(aux_data_loader, bytes_that_were_not_captured_give_no_span)
{
    loader_fixture_t f({piece(0, 10, 100), piece(20, 10, 120)});
    EXPECT_TRUE(f.load(40, 20).empty()) << "before the first piece";
    EXPECT_EQ(f.load(108, 10), (std::vector<std::string>{"IJ"})) << "into the gap between pieces";
    EXPECT_EQ(f.load(125, 20), (std::vector<std::string>{"ZABCD"})) << "beyond the last piece";
    EXPECT_TRUE(f.load(130, 5).empty());
}

TEST(aux_data_loader, a_cpu_without_pieces_gives_nothing_and_offsets_must_not_go_back)
{
    loader_fixture_t f({piece(0, 10, 0)});
    EXPECT_TRUE(f.loader().load(4, 0, 10).empty());
    f.load(5, 2);
    EXPECT_EQ(test::assertion_text([&] { f.load(2, 2); }), "last_offset <= offset");
}

}
}
