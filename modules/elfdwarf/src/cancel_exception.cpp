/*
 * Gives a cancelled run one exception type with a fixed message.
 */
#include "elfdwarf/cancel_exception.hpp"

namespace corvane::elfdwarf {

const char* cancel_exception_t::what() const noexcept
{
    return "image processing cancelled";
}

void throw_cancelled()
{
    throw cancel_exception_t();
}

}
