/*
 * Hands out one number per pair of name space and name, counting up from next, and repeats it on
 * later requests.
 */
#include "zqcformat/pass_two/annotation_name_interner.hpp"

namespace corvane::zqcformat::pass_two {

std::uint64_t annotation_name_interner_t::id(std::int32_t name_space, std::string_view name)
{
    if (const auto it = ids.find(std::pair{name_space, name}); it != ids.end()) {
        return it->second;
    }
    const std::uint64_t id = next++;
    ids.emplace(std::pair{name_space, std::string(name)}, id);
    return id;
}

}
