/*
 * Joins context and message into the what() text, omitting an empty context.
 */
#include "elfdwarf/exception.hpp"

namespace corvane::elfdwarf {

exception_t::exception_t(const std::string& message, const std::string& context)
    : std::runtime_error(context.empty() ? message : context + ": " + message), message_(message), context_(context)
{
}

}
