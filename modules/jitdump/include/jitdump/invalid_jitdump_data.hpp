#pragma once

#include <stdexcept>
#include <string>

namespace corvane::jitdump {

/// A jitdump file whose bytes cannot be read as jitdump records; ends the parse of that file.
class invalid_jitdump_data_t : public std::runtime_error {
public:
    explicit invalid_jitdump_data_t(const std::string& message) : std::runtime_error(message) {}
};

}
