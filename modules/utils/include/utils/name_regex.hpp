#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvane::trelvis {

/// A compiled process- or thread-name expression (Perl syntax). Copies share the compiled form,
/// so the filter options can be copied cheaply.
class name_regex_t {
public:
    /// Throws boost::regex_error (a std::runtime_error) when the expression does not compile.
    explicit name_regex_t(const std::string& expression);

    /// Whether the expression matches the whole name, not just a part of it.
    bool full_match(std::string_view name) const;

    const std::string& expression() const noexcept { return expression_; }

private:
    struct compiled_t;
    std::shared_ptr<const compiled_t> compiled_;
    std::string expression_;
};

}
