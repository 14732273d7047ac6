#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::zip {

/// The attributes of one archive entry. The name is the archive's own text, untrusted: it
/// views libzip's storage, lives as long as the archive stays open, and is meaningful only
/// when has_name is set.
struct zip_entry_stat_t {
    std::uint64_t index = 0;
    /// Uncompressed size; 0 when libzip does not know it.
    std::uint64_t size = 0;
    std::string_view name;
    bool compressed = false;
    bool encrypted = false;
    bool has_name = false;
};

}
