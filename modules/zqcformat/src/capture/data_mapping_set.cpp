/*
 * Finds numbered data files in one directory, maps them into memory on first use and hands out
 * views of their bytes. exists and fault inspect a file without mapping it, while get_span goes
 * through get_mapping, which keeps each mapping in mappings_ for later calls. Callers are expected
 * to ask exists before they request a mapping, because a missing or empty file is a failure there.
 */
#include "zqcformat/capture/data_mapping_set.hpp"

#include "core/assertion_failure.hpp"

#include <boost/filesystem/operations.hpp>

#include <cstdio>

namespace corvane::zqcformat::capture {

data_mapping_set_t::data_mapping_set_t(boost::filesystem::path directory)
    : directory_(std::move(directory))
{
}

boost::filesystem::path data_mapping_set_t::file_path(std::uint32_t index) const
{
    char name[16];
    // Pads with zeros to ten digits, so index 7 becomes "0000000007". The largest 32-bit index has
    // ten digits too, so the name and its terminator fit in 16 bytes.
    std::snprintf(name, sizeof(name), "%010u", static_cast<unsigned>(index));
    return directory_ / name;
}

bool data_mapping_set_t::exists(std::uint32_t index) const
{
    const auto path = file_path(index);
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    const auto size = boost::filesystem::file_size(path, ec);
    return !ec && size > 0;
}

std::string data_mapping_set_t::fault(std::uint32_t index) const
{
    const auto path = file_path(index);
    boost::system::error_code ec;
    const boost::filesystem::file_status status = boost::filesystem::status(path, ec);
    // Tested before ec, because a missing file sets ec as well and would otherwise be reported as
    // one that cannot be examined.
    if (status.type() == boost::filesystem::file_not_found) {
        return "is missing";
    }
    if (ec) {
        return "cannot be examined: " + ec.message();
    }
    if (!boost::filesystem::is_regular_file(status)) {
        return "is not a regular file";
    }
    const auto size = boost::filesystem::file_size(path, ec);
    if (ec) {
        return "cannot be examined: " + ec.message();
    }
    return size == 0 ? "is empty" : "";
}

std::span<const std::byte> data_mapping_set_t::get_mapping(std::uint32_t index)
{
    if (const auto it = mappings_.find(index); it != mappings_.end()) {
        return it->second->bytes();
    }
    if (!exists(index)) {
        CORVANE_FAIL("invalid file index given, exists should be called first");
    }
    const auto here = CORVANE_HERE;
    auto mapping = std::make_shared<const mapped_file_t>(file_path(index), here.file, here.line);
    if (mapping->data() == nullptr || mapping->size() == 0) {
        CORVANE_FAIL("failed to open zqc data file");
    }
    return mappings_.emplace(index, std::move(mapping)).first->second->bytes();
}

std::span<const std::byte> data_mapping_set_t::get_span(std::uint32_t index, std::uint64_t offset,
                                                        std::uint64_t length)
{
    const auto mapping = get_mapping(index);
    // Must come before the subtraction below, which would wrap for an offset past the end. With
    // 100 mapped bytes and offset 90, a length of 10 passes and 11 fails; offset 100 allows only
    // an empty span.
    CORVANE_CHECK(offset <= mapping.size());
    // Compared without forming offset + length, which could wrap.
    if (length > mapping.size() - offset) {
        CORVANE_FAIL("(offset + length) <= mapping.size()");
    }
    return mapping.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}
