#include "zqcformat/pass_two/event_variant.hpp"

#include <variant>

namespace corvane::zqcformat::pass_two {

// The handlers of the sorted consumer are indexed by kind: a kind added or removed must show here.
static_assert(std::variant_size_v<event_variant_t> == 30);

}
