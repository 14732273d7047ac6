/*
 * Extracts strings from a byte cursor, ended by a NUL or preceded by a packed length, copying the
 * bytes and advancing past them.
 */
#include "core/codec/read_text.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec_error.hpp"

#include <algorithm>

namespace corvane::codec {

std::string read_nul_terminated_string(byte_cursor_t& cursor)
{
    const auto rest = cursor.rest();
    const auto nul = std::find(rest.begin(), rest.end(), std::byte{0});
    std::string text(reinterpret_cast<const char*>(rest.data()),
                     static_cast<std::size_t>(nul - rest.begin()));
    // Steps over the NUL too; without one, the text is the whole rest and the cursor stops at the
    // end.
    cursor.position = rest.data() + text.size() + (nul == rest.end() ? 0 : 1);
    return text;
}

std::string read_summary_string(const char* context, byte_cursor_t& cursor)
{
    const auto length = static_cast<std::int32_t>(read_packed_int(context, cursor));
    // Tested while still signed: -1 cast to size_t would become a huge length.
    if (length <= 0) {
        return {};
    }
    const auto n = static_cast<std::size_t>(length);
    if (cursor.remaining() < n) {
        throw codec_exception_t(codec_error_t::input_too_short, context);
    }
    std::string text(reinterpret_cast<const char*>(cursor.position), n);
    cursor.position += n;
    return text;
}

}
