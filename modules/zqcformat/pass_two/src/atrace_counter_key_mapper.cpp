/*
 * Numbers counter names densely from 0 in order of first sight and keeps both directions, name to
 * key and key to name.
 */
#include "zqcformat/pass_two/atrace_counter_key_mapper.hpp"

namespace corvane::zqcformat::pass_two {

std::uint32_t atrace_counter_key_mapper_t::key_of(std::string_view name)
{
    if (const auto it = keys_by_name.find(name); it != keys_by_name.end()) {
        return it->second;
    }
    const auto key = static_cast<std::uint32_t>(keys_by_name.size());
    keys_by_name.emplace(std::string(name), key);
    names_by_key.emplace(key, std::string(name));
    return key;
}

}
