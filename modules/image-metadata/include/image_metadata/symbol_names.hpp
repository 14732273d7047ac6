#pragma once

#include <string>

namespace corvane::analysis::images {

/// A symbol's name and its demangled form (empty when there is none).
struct symbol_names_t {
    std::string name;
    std::string unmangled_name;

    friend bool operator==(const symbol_names_t&, const symbol_names_t&) = default;
};

}
