#include "analysis/images/function_record_map.hpp"

#include "analysis/images/function_record_map_contents.hpp"
#include "core/assertion_failure.hpp"
#include "core/mapped_file.hpp"
#include "image_metadata/image_metadata_reader.hpp"

#include <boost/iostreams/device/mapped_file.hpp>

#include <sys/mman.h>

#include <utility>

namespace corvane::analysis::images {

function_record_map_t::function_record_map_t(function_record_map_parts_t parts)
    : uid_(parts.uid)
    , location_(std::move(parts.location))
    , header_(std::move(parts.header))
    , symbols_(std::move(parts.symbols))
    , regions_(std::move(parts.regions))
    , inlined_subroutines_(std::move(parts.inlined_subroutines))
    , source_files_(std::move(parts.source_files))
    , code_extent_(parts.code_extent)
    , address_extent_(parts.address_extent)
{
    symbols_by_uid_.reserve(symbols_.size());
    for (const mapped_symbol_t& symbol : symbols_) {
        const bool inserted = symbols_by_uid_.emplace(symbol.uid, &symbol).second;
        CORVANE_CHECK(inserted);
    }
    address_index_ = symbol_eytzinger_index_t::build(symbols_, [](const mapped_symbol_t& s) { return s.address + s.size; });
    file_offset_index_ =
        symbol_eytzinger_index_t::build(symbols_, [](const mapped_symbol_t& s) { return s.file_offset + s.size; });
}

symbol_lookup_t function_record_map_t::find_symbol_by_address(std::uint64_t x) const
{
    const mapped_symbol_t* const s = address_index_.first_ending_after(x);
    if (s != nullptr && s->address <= x && x - s->address < s->size) {
        return {s, x - s->address};
    }
    return {nullptr, x};
}

symbol_lookup_t function_record_map_t::find_symbol_by_file_offset(std::uint64_t x) const
{
    const mapped_symbol_t* const s = file_offset_index_.first_ending_after(x);
    if (s != nullptr && s->file_offset <= x && x - s->file_offset < s->size) {
        return {s, x - s->file_offset};
    }
    return {nullptr, x};
}

const image_region_t* function_record_map_t::find_region(const mapped_symbol_t& symbol, symbol_pos_t pos) const
{
    for (std::uint64_t i = 0; i < symbol.region_count; ++i) {
        const image_region_t& region = regions_.at(symbol.first_region + i);
        if (region.start <= pos && pos - region.start < region.size) {
            return &region;
        }
    }
    return nullptr;
}

const mapped_symbol_t* function_record_map_t::find_symbol_by_uid(symbol_uid_t uid) const
{
    if (uid == symbol_uid_t::unknown_symbol) {
        return nullptr;
    }
    const auto it = symbols_by_uid_.find(uid);
    CORVANE_CHECK(it != symbols_by_uid_.end());
    return it->second;
}

const symbol_names_t* function_record_map_t::find_inlined_subroutine(inlined_subroutine_uid_t uid) const
{
    if (uid == inlined_subroutine_uid_t::unknown_name) {
        return nullptr;
    }
    const auto it = inlined_subroutines_.find(uid);
    CORVANE_CHECK(it != inlined_subroutines_.end());
    return &it->second;
}

namespace {

template <typename is_cancelled_t>
std::unique_ptr<function_record_map_t> load_map(image_instance_uid_t uid,
                                                image_metadata_location_t location,
                                                const is_cancelled_t& is_cancelled)
{
    boost::iostreams::mapped_file_source mmap;
    open_mapped_file(mmap, location.metadata_dir / "functions.bin", __FILE__, __LINE__);
    CORVANE_CHECK(mmap.is_open());
    // A hint only: reading works the same without it.
    ::madvise(const_cast<char*>(mmap.data()), mmap.size(), MADV_WILLNEED);

    image_metadata_reader_t reader({reinterpret_cast<const std::byte*>(mmap.data()), mmap.size()});
    function_record_map_parts_t parts;
    parts.inlined_subroutines = read_inlines_xml(location.metadata_dir);
    parts.source_files = read_sources_xml(location.metadata_dir);
    parts.uid = uid;
    parts.location = std::move(location);
    parts.header = reader.header();

    function_record_map_contents_t contents(std::move(parts));
    while (reader.read_image_metadata(contents)) {
        if (is_cancelled()) {
            return nullptr;
        }
    }
    return std::make_unique<function_record_map_t>(contents.finish());
}

}

std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const std::atomic<bool>& cancel)
{
    return load_map(uid, std::move(location), [&cancel] { return cancel.load(std::memory_order_acquire); });
}

std::unique_ptr<function_record_map_t> load_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location,
                                                                 const cancellation_predicate_t& cancelled)
{
    return load_map(uid, std::move(location), cancelled);
}

std::unique_ptr<function_record_map_t> make_empty_function_record_map(image_instance_uid_t uid, std::string image_name)
{
    function_record_map_parts_t parts;
    parts.uid = uid;
    parts.location.image_name = std::move(image_name);
    return std::make_unique<function_record_map_t>(std::move(parts));
}

}
