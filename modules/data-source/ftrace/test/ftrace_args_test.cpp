#include "data-source/ftrace/ftrace_args.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

/// The values as "key=value" words, "key absent" for a missing one.
std::vector<std::string> values_of(std::string_view text, std::span<const std::string_view> keys)
{
    const auto values = parse_ftrace_args(text, keys);
    std::vector<std::string> words;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        words.push_back(values[k] ? std::string(keys[k]) + "=" + std::string(*values[k])
                                  : std::string(keys[k]) + " absent");
    }
    return words;
}

TEST(parse_ftrace_args, finds_wanted_keys_in_every_layout_the_kernel_prints)
{
    constexpr std::array<std::string_view, 2> idle_keys{"cpu_id", "state"};
    struct case_t {
        std::string_view text;
        std::vector<std::string> values;
    };
    const std::vector<case_t> cases{
        {"state=1 cpu_id=2", {"cpu_id=2", "state=1"}},
        {"cpu_id: 2, state: 1", {"cpu_id=2", "state=1"}},
        {"state 1 cpu_id 2", {"cpu_id=2", "state=1"}},
        {"state=4294967295 cpu_id=1", {"cpu_id=1", "state=4294967295"}},
        // Tabs end entries as commas do; empty entries and tokens are skipped.
        {"\t,state==3,,\tcpu_id :  7", {"cpu_id=7", "state=3"}},
        // A token that is not wanted gives way to the next one, which may be a wanted key.
        {"prev_comm=a prev_pid=9 state=5", {"cpu_id absent", "state=5"}},
        {"x=state 6", {"cpu_id absent", "state=6"}},
        // The pairing starts afresh in each entry: a key at the end of an entry has an empty value.
        {"state, 8 cpu_id", {"cpu_id=", "state="}},
        // A later occurrence wins, an empty one included.
        {"state=1 state=2", {"cpu_id absent", "state=2"}},
        {"state=1, state", {"cpu_id absent", "state="}},
        // Keys compare exactly.
        {"State=1 cpu_id_x=2 cpu=3", {"cpu_id absent", "state absent"}},
        {"", {"cpu_id absent", "state absent"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(values_of(c.text, idle_keys), c.values);
    }
}

TEST(parse_ftrace_args, gives_values_as_views_into_the_text)
{
    constexpr std::array<std::string_view, 1> keys{"len"};
    const std::string text = "buf=abc len=12";
    const auto values = parse_ftrace_args(text, keys);
    ASSERT_TRUE(values[0].has_value());
    EXPECT_EQ(values[0]->data(), text.data() + 12);
}

}
}
