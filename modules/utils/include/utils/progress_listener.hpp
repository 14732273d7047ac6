#pragma once

#include "elfdwarf/progress_callback.hpp"

#include <cstdint>
#include <string>

namespace corvane {

/// How the driver shows image analysis: progress texts in debug records, percentages not at
/// all, and warnings always, as errors.
class progress_listener_t final : public elfdwarf::progress_callback_t {
public:
    void on_progress_text(const std::string& text, const std::string& detail) override;
    void on_percent(std::uint8_t percent) override;
    void on_warning(const std::string& text) override;
};

}
