/*
 * Prints an image uid for people to read: the three named values as words and any other value as
 * its number, so that an ordinary image's uid still shows.
 */
#include "analysis/images/image_instance_uid.hpp"

#include <ostream>

namespace corvane::analysis::images {

std::ostream& print_image_instance_uid(std::ostream& os, image_instance_uid_t uid)
{
    switch (uid) {
        case image_instance_uid_t::unknown:
            return os << "unknown";
        case image_instance_uid_t::kernel:
            return os << "kernel";
        case image_instance_uid_t::jitdump:
            return os << "jitdump";
        default:
            return os << static_cast<std::uint64_t>(uid);
    }
}

}
