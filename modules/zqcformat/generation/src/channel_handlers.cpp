#include "zqcformat/generation/channel_handlers.hpp"

#include "zqcformat/pass_one/production_channel_handlers.hpp"

namespace corvane::zqcformat::capture::perfprotocol::detail {

channel_handlers_t channel_handlers_t::production()
{
    return {pass_one::production_pass_one_channel_handlers(), pass_two::create_external_channel_states};
}

}
