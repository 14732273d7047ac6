/*
 * Raises the codec error for an unknown record tag, with the caller's context.
 */
#include "zqcformat/pass_one/throw_invalid_record_tag.hpp"

#include "core/codec_error.hpp"

namespace corvane::zqcformat::codec {

void throw_invalid_record_tag(const char* context)
{
    throw codec_exception_t(codec_error_t::invalid_record_tag, context);
}

}
