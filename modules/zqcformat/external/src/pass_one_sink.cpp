/*
 * Passes the times, untimed output and cuts reported during pass one on to an index builder, which
 * keeps the results.
 */
#include "zqcformat/external/pass_one_sink.hpp"

namespace corvane::zqcformat::external {

void index_builder_sink_t::extend(const state::timestamp_tuple_t& time)
{
    builder_.bounds.extend(time);
}

void index_builder_sink_t::set_untimed_output()
{
    builder_.has_warning = true;
}

void index_builder_sink_t::add_cut(std::uint64_t offset, std::optional<state::timestamp_tuple_t> time)
{
    builder_.add_cut(state::external_cut_t{offset, time});
}

}
