#pragma once

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>

#include <iterator>
#include <string>

namespace corvane::test {

/// The bytes of a file, empty when it cannot be read.
inline std::string contents_of(const boost::filesystem::path& file)
{
    boost::filesystem::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}
