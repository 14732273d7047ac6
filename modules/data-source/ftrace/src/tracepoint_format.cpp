/*
 * Finds a field by exact name in a linear scan; the pointer refers into the caller's vector.
 */
#include "data-source/ftrace/tracepoint_format.hpp"

namespace corvane::ds::ftrace {

const tracepoint_field_t* find_field(const std::vector<tracepoint_field_t>& fields, std::string_view name) noexcept
{
    for (const tracepoint_field_t& field : fields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

}
