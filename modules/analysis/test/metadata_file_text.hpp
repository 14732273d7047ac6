#pragma once

#include "test_support/file_contents.hpp"

#include <string>

namespace corvane::test {

/// A metadata file as the writers leave it: the declaration, then the root element.
inline std::string metadata_file(const std::string& root_element)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + root_element;
}

}
