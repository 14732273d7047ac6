/*
 * Compiles an expression once into an immutable object held by shared pointer. A malformed
 * expression throws from the constructor; a match must cover the whole name.
 */
#include "utils/name_regex.hpp"

#include <boost/regex.hpp>

namespace corvane::trelvis {

struct name_regex_t::compiled_t {
    boost::regex regex;
};

name_regex_t::name_regex_t(const std::string& expression)
    : compiled_(std::make_shared<const compiled_t>(compiled_t{boost::regex(expression)})), expression_(expression)
{
}

bool name_regex_t::full_match(std::string_view name) const
{
    return boost::regex_match(name.begin(), name.end(), compiled_->regex);
}

}
