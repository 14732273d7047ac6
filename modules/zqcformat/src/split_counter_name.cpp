#include "zqcformat/split_counter_name.hpp"

#include <boost/regex.hpp>

namespace corvane {

std::string_view split_counter_name(std::string_view counter_name)
{
    static const boost::regex pattern("^(.+)_(cnt[0-9]+|ccnt|freq|irq|softirq|system|user)$");
    boost::match_results<std::string_view::const_iterator> match;
    if (boost::regex_match(counter_name.begin(), counter_name.end(), match, pattern)) {
        return counter_name.substr(0, static_cast<std::size_t>(match.length(1)));
    }
    return counter_name;
}

}
