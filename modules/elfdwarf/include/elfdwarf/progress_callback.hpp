#pragma once

#include <cstdint>
#include <string>

namespace corvane::elfdwarf {

/// What image processing tells its caller while it works through the capture's images.
class progress_callback_t {
public:
    virtual ~progress_callback_t() = default;
    /// An image is being processed: its file name and its archive member name (empty for a
    /// plain image).
    virtual void on_progress_text(const std::string& text, const std::string& detail) = 0;
    /// How far the current image is, 0 to 100.
    virtual void on_percent(std::uint8_t percent) = 0;
    /// An image could not be processed; processing goes on with the next one.
    virtual void on_warning(const std::string& text) = 0;

protected:
    progress_callback_t() = default;
    progress_callback_t(const progress_callback_t&) = default;
    progress_callback_t& operator=(const progress_callback_t&) = default;
};

}
