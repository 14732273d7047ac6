#include "jitdump/jitdump_parser.hpp"

#include <stdexcept>

namespace corvane::jitdump {

void jitdump_parser_t::parse(std::span<const std::byte>)
{
    // Reading jitdump records is not part of this build; a capture that brings jitdump files
    // must fail rather than be reported without its jitted code.
    (void)code_map_;
    throw std::runtime_error("Jitdump parsing is not available in this build");
}

}
