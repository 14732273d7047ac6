#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvane::zqcformat::pass_two {

/// The keys of the Android trace marker counters of one capture: a name gets the next key (0, 1,
/// ...) when it is first seen and keeps it for the whole capture. The counter metadata reads the
/// names back by key once pass two is over.
class atrace_counter_key_mapper_t {
public:
    /// The key of the counter name, made when the name is new.
    std::uint32_t key_of(std::string_view name);

    /// Every counter's name by its key.
    [[nodiscard]] const std::map<std::uint32_t, std::string>& names() const noexcept { return names_by_key; }

private:
    std::map<std::string, std::uint32_t, std::less<>> keys_by_name;
    std::map<std::uint32_t, std::string> names_by_key;
};

}
