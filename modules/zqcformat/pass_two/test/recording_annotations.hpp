/*
 * Gives the annotation tracker tests a destination that turns each record into a line of text, and
 * a fixture that joins it to a tracker and a name interner. A test calls the tracker and then
 * compares the collected lines, which stand in the order they were written. Clearing the lines
 * between steps leaves the state of the tracker untouched.
 */
#pragma once

#include "zqcformat/pass_two/annotation_name_interner.hpp"

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two::testing {

/// Where the annotation trackers write in tests: each record as one line, "time kind fields".
struct recording_annotations_t {
    std::vector<std::string> lines;

    void encode_annotation_record(std::int64_t t, const analysis::db::write::annotation_record_t& record)
    {
        namespace write = analysis::db::write;
        std::ostringstream out;
        out << t;
        std::visit(
            [&](const auto& r) {
                using record_t = std::remove_cvref_t<decltype(r)>;
                // Read before the kind is known, so each alternative of the record variant needs a
                // utid, even one that ends up as "other".
                out << " u" << static_cast<std::uint64_t>(r.utid);
                if constexpr (std::is_same_v<record_t, write::annotation_text_record_t>) {
                    // The colour is printed in hex without a prefix, so a pop shows as ffd0d0d0;
                    // source and channel stay decimal.
                    out << " text " << r.source << " " << r.channel << " " << std::hex << r.colour << std::dec << " '"
                        << r.text << "'";
                } else if constexpr (std::is_same_v<record_t, write::annotation_channel_name_record_t>) {
                    out << " channel " << r.source << " " << r.channel << " group " << r.group << " '" << r.name << "'";
                } else if constexpr (std::is_same_v<record_t, write::annotation_group_name_record_t>) {
                    out << " group " << r.source << " " << r.group << " '" << r.name << "'";
                } else {
                    out << " other";
                }
            },
            record);
        lines.push_back(out.str());
    }
};

using lines_t = std::vector<std::string>;

inline constexpr auto u7 = static_cast<unique_thread_id_t>(7);
inline constexpr auto u8 = static_cast<unique_thread_id_t>(8);

/// A tracker over a fresh interner, writing into a recording.
template <template <class> class Tracker>
struct tracker_fixture_t {
    annotation_name_interner_t names;
    recording_annotations_t annotations;
    // Declared last because its initializer uses the two members above, which have to be
    // constructed first.
    Tracker<recording_annotations_t> tracker{names, annotations};
};

}
