#pragma once

#include <cstdint>

namespace corvane::analysis::images {

/// Names an inlined subroutine inside one image's metadata; the uids are those of inlines.xml.
enum class inlined_subroutine_uid_t : std::uint64_t {
    unknown_name = 0, ///< not inlined, or no name known
};

}
