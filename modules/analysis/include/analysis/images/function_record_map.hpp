#pragma once

#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/image_metadata_location.hpp"
#include "analysis/images/image_region.hpp"
#include "analysis/images/mapped_symbol.hpp"
#include "analysis/images/symbol_eytzinger_index.hpp"
#include "image_metadata/image_metadata_header.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include "core/cancellation_predicate.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::images {

/// The symbol holding a looked-up position and the position's offset from its start; a null
/// symbol with the position itself when none holds it.
struct symbol_lookup_t {
    const mapped_symbol_t* symbol = nullptr;
    std::uint64_t offset = 0;
};

/// Everything a function record map is made of, gathered while functions.bin is read.
struct function_record_map_parts_t {
    image_instance_uid_t uid = image_instance_uid_t::unknown;
    image_metadata_location_t location;
    image_metadata_header_t header;
    std::vector<mapped_symbol_t> symbols; ///< sorted by address, equal addresses in file order
    std::vector<image_region_t> regions;  ///< each symbol's regions consecutive
    inline_table_t inlined_subroutines;
    source_files_t source_files;
    std::uint64_t code_extent = 0;
    std::uint64_t address_extent = 0;
};

/// The read-only in-memory form of one image-metadata folder. Never changes once built, so any
/// number of threads may query it; lookups do not allocate.
class function_record_map_t {
public:
    explicit function_record_map_t(function_record_map_parts_t parts);
    function_record_map_t(const function_record_map_t&) = delete;
    function_record_map_t& operator=(const function_record_map_t&) = delete;

    image_instance_uid_t uid() const noexcept { return uid_; }
    const boost::filesystem::path& metadata_dir() const noexcept { return location_.metadata_dir; }
    const std::string& image_name() const noexcept { return location_.image_name; }
    const std::string& entry_name() const noexcept { return location_.entry_name; }
    const image_metadata_header_t& header() const noexcept { return header_; }
    image_architecture_t architecture() const noexcept { return header_.architecture; }
    std::uint64_t image_hash() const noexcept { return header_.image_hash; }
    std::uint64_t debug_hash() const noexcept { return header_.debug_hash; }
    const std::string& target_triple() const noexcept { return header_.target_triple; }
    const std::string& target_features() const noexcept { return header_.target_features; }
    std::uint64_t member_offset() const noexcept { return header_.member_offset; }
    std::uint64_t image_size() const noexcept { return header_.image_size; }
    bool kernel() const noexcept { return header_.kernel; }
    bool read_debug_info() const noexcept { return header_.read_debug_info; }
    const std::vector<mapped_symbol_t>& symbols() const noexcept { return symbols_; }
    const std::vector<image_region_t>& regions() const noexcept { return regions_; }
    const inline_table_t& inlined_subroutines() const noexcept { return inlined_subroutines_; }
    const source_files_t& source_files() const noexcept { return source_files_; }
    const symbol_eytzinger_index_t& address_index() const noexcept { return address_index_; }
    const symbol_eytzinger_index_t& file_offset_index() const noexcept { return file_offset_index_; }
    /// The largest file_offset + size over all symbols, 0 without symbols.
    std::uint64_t code_extent() const noexcept { return code_extent_; }
    /// The largest address + size over all symbols, 0 without symbols: where the image's
    /// address range ends (for a relocatable module it differs from the code extent).
    std::uint64_t address_extent() const noexcept { return address_extent_; }

    /// The symbol with address <= x < address + size; a function ending exactly at x is not it.
    symbol_lookup_t find_symbol_by_address(std::uint64_t x) const;
    /// The symbol with file_offset <= x < file_offset + size.
    symbol_lookup_t find_symbol_by_file_offset(std::uint64_t x) const;
    /// The region of symbol holding position pos, or null.
    const image_region_t* find_region(const mapped_symbol_t& symbol, symbol_pos_t pos) const;
    /// Null for unknown_symbol; throws assertion_failure_t for a uid the map does not have.
    const mapped_symbol_t* find_symbol_by_uid(symbol_uid_t uid) const;
    /// Null for unknown_name; throws assertion_failure_t for a uid the map does not have.
    const symbol_names_t* find_inlined_subroutine(inlined_subroutine_uid_t uid) const;

private:
    image_instance_uid_t uid_;
    image_metadata_location_t location_;
    image_metadata_header_t header_;
    std::vector<mapped_symbol_t> symbols_;
    std::vector<image_region_t> regions_;
    inline_table_t inlined_subroutines_;
    source_files_t source_files_;
    std::unordered_map<symbol_uid_t, const mapped_symbol_t*> symbols_by_uid_;
    symbol_eytzinger_index_t address_index_;
    symbol_eytzinger_index_t file_offset_index_;
    std::uint64_t code_extent_ = 0;
    std::uint64_t address_extent_ = 0;
};

/// Loads location.metadata_dir (functions.bin, inlines.xml, sources.xml). Returns null when cancel
/// was raised while loading; format and file errors propagate.
std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const std::atomic<bool>& cancel);
std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const cancellation_predicate_t& cancelled);

/// A map without symbols, standing for an image without metadata.
std::unique_ptr<function_record_map_t> make_empty_function_record_map(image_instance_uid_t uid, std::string image_name);

}
