#pragma once

namespace corvane::zqcformat::codec {

/// A tagged record whose tag the reader does not know: codec error 21 with the tag's field name.
[[noreturn]] void throw_invalid_record_tag(const char* context);

}
