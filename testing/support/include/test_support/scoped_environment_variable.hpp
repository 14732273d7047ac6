/*
 * Saves a variable's old state, assigns the new one and puts the old one back on destruction;
 * guards on the same name must therefore end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace corvane::test {

/// Sets (or, with nullopt, unsets) one environment variable of this process and restores it.
class scoped_environment_variable_t {
public:
    scoped_environment_variable_t(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
    {
        // The value is copied before assign() runs, since setenv may invalidate getenv's pointer.
        // A variable that was unset leaves previous_ empty, so the destructor unsets it again.
        if (const char* old = std::getenv(name_.c_str())) {
            previous_ = old;
        }
        assign(value);
    }
    ~scoped_environment_variable_t() { assign(previous_); }
    scoped_environment_variable_t(const scoped_environment_variable_t&) = delete;
    scoped_environment_variable_t& operator=(const scoped_environment_variable_t&) = delete;

private:
    void assign(const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        }
        else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> previous_;
};

}
