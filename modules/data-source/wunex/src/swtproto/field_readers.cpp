/*
 * Reads a length-prefixed string from input that may be cut anywhere: feed takes what it needs
 * from the span until it returns true, then take hands over the text and readies the reader for
 * the next string.
 */
#include "data-source/wunex/swtproto/field_readers.hpp"

#include <algorithm>
#include <utility>

namespace corvane::ds::wunex::swtproto {

bool string_reader_t::feed(std::span<const std::byte>& bytes)
{
    if (!have_length_) {
        if (!length_.feed(bytes)) {
            return false;
        }
        have_length_ = true;
        remaining_ = length_.value();
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
    text_.append(reinterpret_cast<const char*>(bytes.data()), n);
    bytes = bytes.subspan(n);
    remaining_ -= n;
    return remaining_ == 0;
}

std::string string_reader_t::take()
{
    // Only one trailing NUL is dropped.
    if (!text_.empty() && text_.back() == '\0') {
        text_.pop_back();
    }
    std::string text = std::move(text_);
    text_.clear();
    length_.reset(4);
    have_length_ = false;
    remaining_ = 0;
    return text;
}

}
