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

/// A metadata file as the writers leave it: the declaration, then the root element.
inline std::string metadata_file(const std::string& root_element)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + root_element;
}

}
