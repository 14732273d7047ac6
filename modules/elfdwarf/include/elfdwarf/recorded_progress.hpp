#pragma once

#include "elfdwarf/progress_callback.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::elfdwarf {

/// Keeps what image processing reports, to be passed on later in the same order.
class recorded_progress_t final : public progress_callback_t {
public:
    void on_progress_text(const std::string& text, const std::string& detail) override;
    void on_percent(std::uint8_t percent) override;
    void on_warning(const std::string& text) override;

    /// Reports everything kept to the callback, in the order it was reported here.
    void replay(progress_callback_t& callback) const;

private:
    enum class kind_t : std::uint8_t { text, percent, warning };
    struct report_t {
        kind_t kind;
        std::string text;
        std::string detail;
        std::uint8_t percent = 0;
    };
    std::vector<report_t> reports_;
};

}
