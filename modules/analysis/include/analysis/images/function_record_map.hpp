#pragma once

#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/image_metadata_location.hpp"
#include "analysis/images/image_region.hpp"
#include "analysis/images/lookup_memory.hpp"
#include "analysis/images/mapped_symbol.hpp"
#include "analysis/images/symbol_index.hpp"
#include "analysis/images/symbol_positions.hpp"
#include "image_metadata/image_metadata_header.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include "core/cancellation_predicate.hpp"

#include <atomic>
#include <exception>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost::iostreams {
class mapped_file_source;
}

namespace corvane::analysis::images {

class function_records_pieces_t;
class metadata_lists_read_ahead_t;

/// The symbol holding a looked-up position and the position's offset from its start; a null
/// symbol with the position itself when none holds it.
struct symbol_lookup_t {
    const mapped_symbol_t* symbol = nullptr;
    std::uint64_t offset = 0;
    /// The symbol's slot in the index that found it: its merged positions and uid without
    /// reading the symbol.
    const symbol_slot_t* slot = nullptr;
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

/// The read-only in-memory form of one image-metadata folder. What a question finds never changes,
/// so any number of threads may query it; lookups into what was decoded do not allocate.
///
/// A map opened with open_function_record_map knows only its folder and header at first: its
/// symbols and regions are decoded on the first question that needs them (by whichever thread
/// asks first; the others wait for it), so an image that no sample touches costs its header
/// only. The runs and summary of a function are decoded when its regions are first asked for
/// (find_region, header_footer), so a touched image pays for the functions it is asked about.
/// An error of the first decoding is thrown to every question that needs the records.
class function_record_map_t {
public:
    explicit function_record_map_t(function_record_map_parts_t parts);
    /// A map whose records are read from mapping (the folder's functions.bin, its header already
    /// read into header) when first needed.
    function_record_map_t(image_instance_uid_t uid,
                          image_metadata_location_t location,
                          image_metadata_header_t header,
                          std::unique_ptr<boost::iostreams::mapped_file_source> mapping);
    ~function_record_map_t();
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
    /// Whether the records have been decoded (always for a map built from its parts).
    bool records_loaded() const noexcept { return records_.load(std::memory_order_acquire) != nullptr; }
    /// The size of the functions.bin an opened map decodes its records from; 0 for a map built
    /// from its parts.
    std::uint64_t functions_bin_size() const noexcept { return functions_bin_size_; }
    /// Decodes the records now unless they are decoded, as the first question needing them
    /// would. An error is not thrown but kept for those questions, so that reading ahead on
    /// another thread changes neither which question fails nor how.
    void read_records_ahead() const noexcept;
    /// Prepares the decoding of an opened map's records in up to `pieces` parts of functions.bin,
    /// none smaller than min_piece_bytes, for read_records_ahead(piece) to decode side by side;
    /// returns how many parts there are (1 when the records are decoded or failed, or the file
    /// is too small for two). Called at most once, before the records are first needed.
    std::size_t split_records_reading(std::size_t pieces, std::uint64_t min_piece_bytes = 4 << 20) const;
    /// Piece 0 is read_records_ahead(); any other piece of split_records_reading decodes its part
    /// of the file for piece 0, which reads on by itself wherever a piece did not get first, so
    /// that the records, and the error their decoding gives, are those of one reading in order.
    void read_records_ahead(std::size_t piece) const noexcept;
    /// Sets an opened map's inlines.xml and sources.xml apart from its records, for
    /// read_lists_ahead to read on another thread while the records are decoded; false (nothing
    /// to read apart) when the records are decoded or failed. Called at most once, before the
    /// records are first needed. The records, and the error their reading gives, stay those of
    /// reading the lists first.
    bool split_lists_reading() const;
    /// Reads the lists that split_lists_reading set apart, unless the records' decoding has
    /// taken them over.
    void read_lists_ahead() const noexcept;

    const std::vector<mapped_symbol_t>& symbols() const { return records().symbols; }
    /// Of an opened map, a function's runs are there once find_region or header_footer was asked
    /// about it.
    const std::vector<image_region_t>& regions() const { return records().regions; }
    const inline_table_t& inlined_subroutines() const { return records().inlined_subroutines; }
    const source_files_t& source_files() const { return records().source_files; }
    const symbol_index_t& address_index() const { return records().address_index; }
    const symbol_index_t& file_offset_index() const { return records().file_offset_index; }
    /// The largest file_offset + size over all symbols, 0 without symbols.
    std::uint64_t code_extent() const { return records().code_extent; }
    /// The largest address + size over all symbols, 0 without symbols: where the image's
    /// address range ends (for a relocatable module it differs from the code extent).
    std::uint64_t address_extent() const { return records().address_extent; }

    /// The symbol with address <= x < address + size; a function ending exactly at x is not it.
    symbol_lookup_t find_symbol_by_address(std::uint64_t x) const { return find_symbol(records().address_index, x); }
    /// The symbol with file_offset <= x < file_offset + size.
    symbol_lookup_t find_symbol_by_file_offset(std::uint64_t x) const
    {
        return find_symbol(records().file_offset_index, x);
    }
    /// The region of symbol holding position pos, or null.
    const image_region_t* find_region(const mapped_symbol_t& symbol, symbol_pos_t pos) const;
    /// The same for the symbol of a slot that a lookup of this map gave.
    const image_region_t* find_region(const symbol_slot_t& slot, symbol_pos_t pos) const;
    /// The merged positions of the symbol of a slot that a lookup of this map gave: at(pos)
    /// answers as find_region and the region's run searches do. The first call for a function
    /// reads its runs and merges them; later calls read the merged form only.
    const symbol_positions_t& positions(const symbol_slot_t& slot) const
    {
        const symbol_positions_t* const merged = slot.positions.load(std::memory_order_acquire);
        return merged != nullptr ? *merged : merge_positions(slot);
    }
    /// The symbol's frame set-up summary.
    const function_header_footer_t& header_footer(const mapped_symbol_t& symbol) const;
    /// Null for unknown_symbol; throws assertion_failure_t for a uid the map does not have.
    const mapped_symbol_t* find_symbol_by_uid(symbol_uid_t uid) const;
    /// Null for unknown_name; throws assertion_failure_t for a uid the map does not have.
    const symbol_names_t* find_inlined_subroutine(inlined_subroutine_uid_t uid) const;

private:
    /// What the map knows of the image's functions, with the indexes over them.
    struct records_t {
        explicit records_t(function_record_map_parts_t& parts);
        records_t(const records_t&) = delete;
        records_t& operator=(const records_t&) = delete;

        std::vector<mapped_symbol_t> symbols;
        std::vector<image_region_t> regions;
        inline_table_t inlined_subroutines;
        source_files_t source_files;
        std::vector<const mapped_symbol_t*> symbols_by_uid; ///< element uid - 1
        symbol_index_t address_index;
        symbol_index_t file_offset_index;
        std::uint64_t code_extent = 0;
        std::uint64_t address_extent = 0;
        /// Of an opened map, by uid - 1: where the symbol's group begins in the file, and whether
        /// its runs were read. Empty when every run was read with the symbols.
        std::vector<std::uint64_t> group_offsets;
        std::unique_ptr<std::atomic<bool>[]> runs_read;
        /// Deferred groups read since the mapping's pages last went back.
        std::uint32_t groups_read_since_release = 0;
        /// By uid - 1, the merged positions of the functions asked about; empty until the first.
        std::vector<const symbol_positions_t*> positions_by_uid;
        /// Where the merged positions live: packed together, so that the functions a profile
        /// touches share few pages.
        lookup_arena_t positions_arena;
    };

    records_t& records() const
    {
        records_t* const loaded = records_.load(std::memory_order_acquire);
        return loaded != nullptr ? *loaded : load_records();
    }
    records_t& load_records() const;
    static symbol_lookup_t find_symbol(const symbol_index_t& index, std::uint64_t x)
    {
        const symbol_slot_t* const s = index.first_ending_after(x);
        if (s != nullptr && s->start <= x && x - s->start < s->size()) {
            return {s->symbol, x - s->start, s};
        }
        return {nullptr, x, nullptr};
    }
    /// Reads the symbol's runs and summary when they were deferred and not read yet.
    void read_runs(const mapped_symbol_t& symbol) const
    {
        const records_t& r = records();
        const std::uint64_t index = static_cast<std::uint64_t>(symbol.uid) - 1;
        if (!r.group_offsets.empty() &&
            (index >= r.group_offsets.size() || !r.runs_read[index].load(std::memory_order_acquire))) {
            read_deferred_runs(symbol);
        }
    }
    void read_deferred_runs(const mapped_symbol_t& symbol) const;
    /// Builds the positions of the slot's symbol, or finds them built through the other index,
    /// and notes them in the slot.
    const symbol_positions_t& merge_positions(const symbol_slot_t& slot) const;

    image_instance_uid_t uid_;
    image_metadata_location_t location_;
    image_metadata_header_t header_;
    std::uint64_t functions_bin_size_ = 0;
    mutable std::atomic<records_t*> records_{nullptr};
    mutable std::unique_ptr<records_t> owned_records_;
    /// Until every run is decoded: the mapped functions.bin, and the error its decoding gave.
    mutable std::mutex loading_;
    mutable std::unique_ptr<boost::iostreams::mapped_file_source> mapping_;
    mutable std::exception_ptr load_failure_;
    /// The parts of the file decoded ahead, once split_records_reading made them.
    mutable std::unique_ptr<function_records_pieces_t> pieces_;
    mutable std::atomic<function_records_pieces_t*> split_{nullptr};
    /// The lists read apart, once split_lists_reading set them so.
    mutable std::unique_ptr<metadata_lists_read_ahead_t> lists_;
    mutable std::atomic<metadata_lists_read_ahead_t*> lists_split_{nullptr};
};

/// Loads location.metadata_dir (functions.bin, inlines.xml, sources.xml). Returns null when cancel
/// was raised while loading; format and file errors propagate.
std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const std::atomic<bool>& cancel);
std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const cancellation_predicate_t& cancelled);

/// Opens location.metadata_dir: maps functions.bin and reads its header (the errors of either
/// propagate); the records, inlines.xml and sources.xml are read on first use.
std::unique_ptr<function_record_map_t> open_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location);

/// A map without symbols, standing for an image without metadata.
std::unique_ptr<function_record_map_t> make_empty_function_record_map(image_instance_uid_t uid, std::string image_name);

}
