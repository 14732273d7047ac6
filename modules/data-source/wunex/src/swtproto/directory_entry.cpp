/*
 * Finds an argument's position by exact, case-sensitive name; the first match wins, and a missing
 * name is a codec error naming both argument and message.
 */
#include "data-source/wunex/swtproto/directory_entry.hpp"

#include "core/codec_error.hpp"

namespace corvane::ds::wunex::swtproto {

std::size_t directory_entry_t::find_argument(std::string_view arg_name) const
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].name == arg_name) {
            return i;
        }
    }
    throw codec_exception_t(codec_error_t::invalid_wunex_data,
                            "could not find named argument '" + std::string(arg_name) + "' in message '" + name + "'");
}

}
