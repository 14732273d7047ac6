/*
 * Strips the slot or kind suffix from a counter name: "QELTv8_Faldron_Kite_cnt0" gives
 * "QELTv8_Faldron_Kite". A name without one comes back whole.
 */
#include "zqcformat/split_counter_name.hpp"

#include "core/regex_string_view.hpp"

namespace corvane {

std::string_view split_counter_name(std::string_view counter_name)
{
    static const boost::regex pattern("^(.+)_(cnt[0-9]+|ccnt|freq|irq|softirq|system|user)$");
    boost::match_results<std::string_view::const_iterator> match;
    if (boost::regex_match(counter_name.begin(), counter_name.end(), match, pattern)) {
        return to_string_view(match[1]);
    }
    return counter_name;
}

}
