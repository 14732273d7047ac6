#pragma once

#include "zqcformat/pass_two/annotation_name_interner.hpp"

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// The colour of the empty text that ends an annotation slice.
inline constexpr std::uint32_t annotation_closing_colour = 0xffd0d0d0u;

/// What both annotation trackers share: the interner that turns their group names into sources,
/// and where the records go (the sink's annotation stream, a recording double in tests). Each
/// tracker keeps its slices by (group id, thread), in that order.
template <class Annotations>
class annotation_tracker_base_t {
protected:
    using key_t = std::pair<std::uint64_t, unique_thread_id_t>;

    annotation_tracker_base_t(annotation_name_interner_t& names, Annotations& annotations) noexcept
        : names_(names), annotations_(annotations)
    {
    }

    std::uint64_t group_id(std::int32_t name_space, std::string_view group_name)
    {
        return names_.id(name_space, group_name);
    }

    void write(std::int64_t t, const analysis::db::write::annotation_record_t& record)
    {
        annotations_.encode_annotation_record(t, record);
    }

    /// The empty text that ends the slice on the channel.
    void write_closing(std::int64_t t, const key_t& key, std::int32_t channel)
    {
        write(t, analysis::db::write::annotation_text_record_t{key.second, key.first, channel,
                                                              annotation_closing_colour, {}});
    }

private:
    annotation_name_interner_t& names_;
    Annotations& annotations_;
};

}
