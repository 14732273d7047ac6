/*
 * Cuts a frame of external data into sub-frames, each with its time bounds and warning flag. A cut
 * ends the sub-frame begun at the previous one; finish closes the remainder and resets the builder
 * for the next frame. One cut at 40 in a frame of 100 bytes gives lengths 40 and 60.
 */
#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"

#include "core/assertion_failure.hpp"


namespace corvane::zqcformat::state {

void external_frame_intermediate_index_builder_t::add_cut(const external_cut_t& cut_offset)
{
    CORVANE_CHECK(cut_offset.offset > start_message_offset);
    if (cut_offset.timestamp) {
        bounds.extend(*cut_offset.timestamp);
    }
    sub_frame_entries.push_back({bounds.earliest, bounds.latest, start_message_offset,
                                 cut_offset.offset - start_message_offset, !bounds.valid, has_warning});
    bounds = {};
    has_warning = false;
    start_message_offset = cut_offset.offset;
}

const std::vector<external_sub_frame_cut_t>& external_frame_intermediate_index_builder_t::finish(std::uint64_t frame_length)
{
    CORVANE_CHECK(start_message_offset <= frame_length);
    if (start_message_offset < frame_length) {
        const bool current_valid = bounds.valid;
        // Only a frame without cuts may still hold time bounds here.
        CORVANE_CHECK((start_message_offset == 0) || !current_valid);
        add_cut({frame_length, std::nullopt});
    }
    finished_entries.swap(sub_frame_entries);
    sub_frame_entries.clear();
    bounds = {};
    has_warning = false;
    start_message_offset = 0;
    // The list belongs to the builder, and the next finish replaces it.
    return finished_entries;
}

}
