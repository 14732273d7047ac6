#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::wunex::swtproto {

/// The kind of a declared message argument; also the alternative index of its decoded value.
enum class arg_kind_t : std::uint8_t {
    u8 = 0,
    u32 = 1,
    u64 = 2,
    i32 = 3,
    i64 = 4,
    f64 = 5,
    string = 6,
};

/// One declared argument of a message.
struct argument_t {
    arg_kind_t kind = arg_kind_t::u8;
    std::string name;

    bool operator==(const argument_t&) const = default;
};

/// The declaration of one message in a stream's directory. An entry equal to a default-constructed
/// one is a message id the directory never declared.
struct directory_entry_t {
    std::uint32_t id = 0;
    /// The message name that the mapping knows messages by.
    std::string name;
    /// A second name for display; not used.
    std::string ui_name;
    std::vector<argument_t> args;

    /// The index of the first argument named exactly arg_name; none is codec error 14 "could not
    /// find named argument '<arg_name>' in message '<name>'".
    [[nodiscard]] std::size_t find_argument(std::string_view arg_name) const;

    bool operator==(const directory_entry_t&) const = default;
};

}
