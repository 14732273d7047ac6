/*
 * Prints nanosecond counts as seconds with nine decimals; the signed form writes the sign itself
 * and passes on the magnitude.
 */
#include "core/duration.hpp"

#include <iomanip>

namespace corvane::logging {

std::ostream& write_duration(std::ostream& os, std::uint64_t nanoseconds)
{
    constexpr std::uint64_t per_second = 1000000000;
    // The zero fill keeps the decimals in place: 1000000005 gives "1.000000005", not "1.5".
    os << nanoseconds / per_second << '.' << std::setw(9) << std::setfill('0') << nanoseconds % per_second;
    os << std::setw(0) << std::setfill(' ');
    return os;
}

std::ostream& write_signed_duration(std::ostream& os, std::int64_t nanoseconds)
{
    if (nanoseconds < 0) {
        os << '-';
        // Negating through unsigned arithmetic keeps the most negative value exact.
        return write_duration(os, 0 - static_cast<std::uint64_t>(nanoseconds));
    }
    return write_duration(os, static_cast<std::uint64_t>(nanoseconds));
}

}
