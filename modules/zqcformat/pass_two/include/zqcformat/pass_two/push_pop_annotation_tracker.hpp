#pragma once

#include "zqcformat/pass_two/annotation_tracker_base.hpp"

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "core/trim_blanks.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// The group and channel names of a nested stack from the group name of its first push: the
/// trimmed text, split at its first line break into the group's name and the channels' name;
/// without a line break both are the trimmed text.
struct nested_annotation_names_t {
    std::string group;
    std::string channel;

    static nested_annotation_names_t of(std::string_view group_name)
    {
        const std::string_view text = trim_blanks(group_name);
        const std::size_t split = text.find_first_of("\r\n");
        if (split == std::string_view::npos) {
            return {std::string(text), std::string(text)};
        }
        return {std::string(trim_blanks(text.substr(0, split))), std::string(trim_blanks(text.substr(split + 1)))};
    }
};

/// Turns nested slices (a per-thread stack of pushes and pops, shown as a flame chart) into
/// annotation texts: each (group name, thread) pair is a stack whose group is named once, and
/// every nesting level is a channel of its own, the outermost the lowest 32-bit number, named
/// the first time the stack reaches that level. A push writes its text on the level's channel,
/// the matching pop an empty text.
template <class Annotations>
class push_pop_annotation_tracker_t : private annotation_tracker_base_t<Annotations> {
    using base_t = annotation_tracker_base_t<Annotations>;
    using typename base_t::key_t;
    using base_t::write;

public:
    /// The interner's namespace for the group names of this tracker.
    static constexpr std::int32_t name_space = 1;

    push_pop_annotation_tracker_t(annotation_name_interner_t& names, Annotations& annotations) noexcept
        : base_t(names, annotations)
    {
    }

    void push(std::int64_t t, unique_thread_id_t u, std::uint32_t colour, std::string_view group_name,
              std::string_view text)
    {
        const std::uint64_t id = this->group_id(name_space, group_name);
        auto [it, created] = stacks_.try_emplace(key_t{id, u});
        stack_t& stack = it->second;
        if (created) {
            stack.names = nested_annotation_names_t::of(group_name);
        }
        if (!stack.named) {
            stack.named = true;
            write(t, analysis::db::write::annotation_group_name_record_t{u, id, 0, stack.names.group});
        }
        const std::int32_t level = stack.depth;
        stack.depth = level + 1;
        if (level < stack.shallowest_named || level > stack.deepest_named) {
            stack.deepest_named = std::max(stack.deepest_named, level);
            stack.shallowest_named = std::min(stack.shallowest_named, level);
            write(t, analysis::db::write::annotation_channel_name_record_t{u, id, level, 0, stack.names.channel});
        }
        write(t, analysis::db::write::annotation_text_record_t{u, id, level, colour, text});
    }

    /// A pop with no level open writes nothing.
    void pop(std::int64_t t, unique_thread_id_t u, std::string_view group_name)
    {
        const std::uint64_t id = this->group_id(name_space, group_name);
        const auto it = stacks_.find(key_t{id, u});
        if (it == stacks_.end() || it->second.depth == outermost) {
            return;
        }
        close_innermost(t, it->first, it->second);
    }

    /// Ends the innermost open level of every stack at t_end, in (group id, thread) order; the
    /// levels below it get no closing text.
    void end_of_stream(std::int64_t t_end)
    {
        for (auto& [key, stack] : stacks_) {
            if (stack.depth != outermost) {
                close_innermost(t_end, key, stack);
            }
        }
    }

private:
    static constexpr std::int32_t outermost = std::numeric_limits<std::int32_t>::min();

    struct stack_t {
        nested_annotation_names_t names;
        /// The channel the next push writes on.
        std::int32_t depth = outermost;
        /// The levels whose channels are named; empty at first.
        std::int32_t deepest_named = std::numeric_limits<std::int32_t>::min();
        std::int32_t shallowest_named = std::numeric_limits<std::int32_t>::max();
        bool named = false;
    };

    void close_innermost(std::int64_t t, const key_t& key, stack_t& stack)
    {
        stack.depth -= 1;
        this->write_closing(t, key, stack.depth);
    }

    std::map<key_t, stack_t> stacks_;
};

}
