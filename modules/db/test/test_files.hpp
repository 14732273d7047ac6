/*
 * File and exception helpers for the database tests. The file functions work in binary mode, so
 * bytes arrive unchanged on every platform. The exception functions run a callable and turn what
 * it throws into a plain value that a test can compare.
 */
#pragma once

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <boost/filesystem.hpp>
#include <boost/nowide/fstream.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::db::test {

inline boost::nowide::ofstream open_output(const boost::filesystem::path& path)
{
    return boost::nowide::ofstream(path.string(), std::ios::binary | std::ios::trunc | std::ios::out);
}

inline std::vector<std::uint8_t> read_file(const boost::filesystem::path& path)
{
    boost::nowide::ifstream in(path.string(), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const boost::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    // `out` closes at the end of the scope, so the file can be reopened once this returns.
    auto out = open_output(path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The span views the vector's storage, so the vector must outlive it and not be resized meanwhile.
inline std::span<const std::byte> as_bytes(const std::vector<std::uint8_t>& bytes)
{
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

/// The message of the assertion failure that `f` raises, or a text saying what happened instead.
inline std::string assertion_of(const std::function<void()>& f)
{
    try {
        f();
    }
    catch (const assertion_failure_t& e) {
        return e.what();
    }
    catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no failure";
}

/// The codec error code that `f` raises, or -1.
inline int codec_error_of(const std::function<void()>& f)
{
    try {
        f();
    }
    catch (const codec_exception_t& e) {
        // -2 marks a codec exception whose code belongs to another category, and -3 below any
        // other standard exception.
        return e.code().category() == codec_error_category() ? e.code().value() : -2;
    }
    catch (const std::exception&) {
        return -3;
    }
    return -1;
}

}
