/*
 * Answers questions about an image's functions, their regions, positions and inlined names, from
 * metadata decoded out of functions.bin and two XML lists. A map is either built whole from
 * decoded parts or opened on a mapping; in the second case load_records decodes the records once,
 * and read_deferred_runs reads a single function's group again for its runs. The lock loading_
 * guards loading, deferred runs and merged positions, while release stores to atomics publish
 * finished data to readers that do not hold it. Reading ahead has to be split before loading
 * begins, or the split calls decline.
 */
#include "analysis/images/function_record_map.hpp"

#include "analysis/images/function_record_map_contents.hpp"
#include "function_records_pieces.hpp"
#include "metadata_lists_read_ahead.hpp"
#include "core/assertion_failure.hpp"
#include "core/mapped_file.hpp"
#include "core/passed_pages_release.hpp"
#include "image_metadata/image_metadata_reader.hpp"

#include <boost/iostreams/device/mapped_file.hpp>

#include <sys/mman.h>

#include <optional>
#include <span>
#include <utility>

namespace corvane::analysis::images {

// Moves the tables out of parts, which the caller must not use for them afterwards. The uid table
// points into symbols, so that vector must never grow or be reordered once this has run.
function_record_map_t::records_t::records_t(function_record_map_parts_t& parts)
    : symbols(std::move(parts.symbols))
    , regions(std::move(parts.regions))
    , inlined_subroutines(std::move(parts.inlined_subroutines))
    , source_files(std::move(parts.source_files))
    , code_extent(parts.code_extent)
    , address_extent(parts.address_extent)
{
    // Uids are the records' places in the file, 1 to n, whatever order the symbols are in.
    symbols_by_uid.assign(symbols.size(), nullptr);
    // Uids 2, 3, 1 fill slots 1, 2, 0. A uid of 0 wraps to a huge index and fails the check, as
    // does a duplicate, whose slot is already taken. As there are as many slots as symbols,
    // passing every check also means that no slot stays null.
    for (const mapped_symbol_t& symbol : symbols) {
        const std::uint64_t index = static_cast<std::uint64_t>(symbol.uid) - 1;
        const bool inserted = index < symbols_by_uid.size() && symbols_by_uid[index] == nullptr;
        CORVANE_CHECK(inserted);
        symbols_by_uid[index] = &symbol;
    }
    // Two indexes over the same symbols, one ordered for lookups by address and one for lookups by
    // file offset.
    address_index = symbol_index_t::build(symbols, regions, [](const mapped_symbol_t& s) { return s.address; });
    file_offset_index =
        symbol_index_t::build(symbols, regions, [](const mapped_symbol_t& s) { return s.file_offset; });
}

// The records are complete from the start, so they are published at once and this map has no
// mapping to read from later.
function_record_map_t::function_record_map_t(function_record_map_parts_t parts)
    : uid_(parts.uid)
    , location_(std::move(parts.location))
    , header_(std::move(parts.header))
    , owned_records_(std::make_unique<records_t>(parts))
{
    records_.store(owned_records_.get(), std::memory_order_release);
}

function_record_map_t::function_record_map_t(image_instance_uid_t uid,
                                             image_metadata_location_t location,
                                             image_metadata_header_t header,
                                             std::unique_ptr<boost::iostreams::mapped_file_source> mapping)
    : uid_(uid)
    , location_(std::move(location))
    , header_(std::move(header))
    , mapping_(std::move(mapping))
{
    // The size is noted now because load_records drops the mapping when the file turns out to hold
    // no groups.
    CORVANE_CHECK(mapping_ != nullptr);
    functions_bin_size_ = mapping_->size();
}

// Defaulted here, where the included headers give the full types that the owning pointers need in
// order to delete the pieces and the lists.
function_record_map_t::~function_record_map_t() = default;

// Scans the symbol's own slice of the shared regions table, first_region up to first_region +
// region_count. The runs are asked for first, because in a map opened on a mapping the regions are
// not filled in until then. Null means that no region covers pos.
const image_region_t* function_record_map_t::find_region(const mapped_symbol_t& symbol, symbol_pos_t pos) const
{
    read_runs(symbol);
    const std::vector<image_region_t>& regions = records().regions;
    for (std::uint64_t i = 0; i < symbol.region_count; ++i) {
        const image_region_t& region = regions.at(symbol.first_region + i);
        // The end is exclusive: a start of 0x10 and a size of 8 cover 0x10 to 0x17. Subtracting
        // after the first test avoids computing start + size, which could overflow.
        if (region.start <= pos && pos - region.start < region.size) {
            return &region;
        }
    }
    return nullptr;
}

const image_region_t* function_record_map_t::find_region(const symbol_slot_t& slot, symbol_pos_t pos) const
{
    return find_region(*slot.symbol, pos);
}

// Builds the merged positions of a symbol once and gives the same object to every slot that refers
// to it. They are built with the arena of the records, so the reference is good only as long as
// the map is.
const symbol_positions_t& function_record_map_t::merge_positions(const symbol_slot_t& slot) const
{
    const mapped_symbol_t& symbol = *slot.symbol;
    // Both this and records() have to come before the lock, since the loading behind them takes
    // loading_ itself.
    read_runs(symbol);
    records_t& r = records();
    const std::lock_guard lock(loading_);
    // Sized on the first merge only, so a map that is never asked for positions does not pay for
    // the table.
    if (r.positions_by_uid.empty()) {
        r.positions_by_uid.resize(r.symbols.size());
    }
    const std::uint64_t index = static_cast<std::uint64_t>(symbol.uid) - 1;
    // Comparing addresses rejects a symbol of another map that happens to have the same uid.
    CORVANE_CHECK(index < r.positions_by_uid.size() && r.symbols_by_uid[index] == &symbol);
    const symbol_positions_t*& merged = r.positions_by_uid[index];
    if (merged == nullptr) {
        // A symbol without regions passes null, because its first_region need not be a valid index
        // and at() would throw.
        merged = symbol_positions_t::build(symbol.uid, symbol.region_count == 0 ? nullptr : &r.regions.at(symbol.first_region),
                                           symbol.region_count, r.positions_arena);
    }
    // Release order makes the built positions visible to a thread that loads this pointer with
    // acquire.
    slot.positions.store(merged, std::memory_order_release);
    return *merged;
}

const function_header_footer_t& function_record_map_t::header_footer(const mapped_symbol_t& symbol) const
{
    // The header and footer belong to what the runs supply, so they are read only after this call.
    read_runs(symbol);
    return symbol.header_footer;
}

const mapped_symbol_t* function_record_map_t::find_symbol_by_uid(symbol_uid_t uid) const
{
    // The unknown uid is an ordinary question with a null answer; a uid past the last record is
    // treated as an error.
    if (uid == symbol_uid_t::unknown_symbol) {
        return nullptr;
    }
    const std::vector<const mapped_symbol_t*>& symbols_by_uid = records().symbols_by_uid;
    const std::uint64_t index = static_cast<std::uint64_t>(uid) - 1;
    if (index >= symbols_by_uid.size()) {
        CORVANE_FAIL("it != symbols_by_uid.end()");
    }
    return symbols_by_uid[index];
}

const symbol_names_t* function_record_map_t::find_inlined_subroutine(inlined_subroutine_uid_t uid) const
{
    if (uid == inlined_subroutine_uid_t::unknown_name) {
        return nullptr;
    }
    const inline_table_t& inlined_subroutines = records().inlined_subroutines;
    const auto it = inlined_subroutines.find(uid);
    // As with symbols, only the unknown uid may miss: any other uid absent from the table fails
    // the check.
    CORVANE_CHECK(it != inlined_subroutines.end());
    return &it->second;
}

namespace {

/// Each deferred read maps up to 64 KiB around its group: 256 of them keep at most 16 MiB.
constexpr std::uint32_t deferred_groups_per_release = 256;

std::unique_ptr<boost::iostreams::mapped_file_source> map_functions_bin(const image_metadata_location_t& location)
{
    auto mmap = std::make_unique<boost::iostreams::mapped_file_source>();
    open_mapped_file(*mmap, location.metadata_dir / "functions.bin", __FILE__, __LINE__);
    CORVANE_CHECK(mmap->is_open());
    return mmap;
}

// The view borrows the mapping and must not outlive it.
std::span<const std::byte> bytes_of(const boost::iostreams::mapped_file_source& mmap)
{
    return {reinterpret_cast<const std::byte*>(mmap.data()), mmap.size()};
}

/// read_parts, the lists read first unless read_lists is false (the caller then reads them).
template <typename is_cancelled_t>
std::optional<function_record_map_parts_t> read_parts_after_lists(image_instance_uid_t uid,
                                                                  image_metadata_location_t location,
                                                                  const boost::iostreams::mapped_file_source& mmap,
                                                                  const is_cancelled_t& is_cancelled,
                                                                  std::vector<std::uint64_t>* group_offsets,
                                                                  function_records_pieces_t* pieces,
                                                                  bool read_lists = true)
{
    // Whatever ends this reading, no piece reads the file afterwards.
    struct settle_t {
        // Holds null unless group offsets are wanted, since only then can the loop below take
        // pieces. The destructor runs on return, cancellation and exceptions alike.
        function_records_pieces_t* pieces;
        ~settle_t()
        {
            if (pieces != nullptr) {
                pieces->settle();
            }
        }
    } settle{group_offsets != nullptr ? pieces : nullptr};

    // A hint only: reading works the same without it.
    ::madvise(const_cast<char*>(mmap.data()), mmap.size(), MADV_WILLNEED);

    image_metadata_reader_t reader(bytes_of(mmap));
    function_record_map_parts_t parts;
    if (read_lists) {
        parts.inlined_subroutines = read_inlines_xml(location.metadata_dir);
        parts.source_files = read_sources_xml(location.metadata_dir);
    }
    parts.uid = uid;
    parts.location = std::move(location);
    parts.header = reader.header();

    // The second argument chooses the deferred mode, in which runs are checked but not kept and
    // group_offsets tells where to find them again.
    function_record_map_contents_t contents(std::move(parts), group_offsets != nullptr);
    function_records_pieces_t* const ahead = settle.pieces;
    // Piece 0 is the part this loop decodes itself, so the first piece to take over is 1.
    std::size_t next_piece = 1;
    int reserved = 0;
    // Each group is read once here: only the runs of the functions asked about later are read
    // again, so the pages passed need not stay the process's memory.
    passed_pages_release_t passed(bytes_of(mmap));
    for (;;) {
        // What remains is always a suffix of the file, so this is the next group's offset from the
        // file's start: with 1000 bytes and 400 left, it is 600.
        std::uint64_t offset = mmap.size() - reader.rest().size();
        passed.passed(offset);
        if (ahead != nullptr && next_piece == 1 && next_piece < ahead->count()) {
            // The pieces are even parts of the file: a sixteenth of the first, then the whole
            // first, tells how much all hold; room is made once for each, so that it is never
            // made to fit again and again.
            const std::uint64_t first_piece = ahead->begin(1) - ahead->begin(0);
            const std::uint64_t read = offset - ahead->begin(0);
            // With a first piece of 1600 bytes, the first estimate is made once 100 bytes are read
            // and the second once the whole piece is. After that reserved is 2 and neither
            // condition holds again.
            if ((reserved == 0 && read >= first_piece / 16) || (reserved == 1 && offset >= ahead->begin(1))) {
                ++reserved;
                contents.reserve_in_proportion(read, mmap.size() - ahead->begin(0), group_offsets);
            }
        }
        // The test is for at or past, not equal, because pieces are cut by size and a group can
        // straddle a boundary. It loops because the end of one piece may already reach the
        // beginning of the next.
        while (ahead != nullptr && next_piece < ahead->count() && offset >= ahead->begin(next_piece)) {
            const function_records_pieces_t::taken_t taken = ahead->take(next_piece, offset, contents, *group_offsets);
            // The piece is not ready, so the loop decodes one more group itself and asks again
            // from the new offset.
            if (taken.outcome == function_records_pieces_t::outcome_t::not_yet) {
                break;
            }
            // A piece is settled either way: if it was not taken, the loop simply goes on and
            // decodes its groups itself.
            ++next_piece;
            if (taken.outcome == function_records_pieces_t::outcome_t::taken) {
                // A piece's error surfaces only when reading gets there, so an error in an earlier
                // group is still thrown first.
                if (taken.failure) {
                    std::rethrow_exception(taken.failure);
                }
                offset = taken.end;
                const std::span<const std::byte> rest = bytes_of(mmap).subspan(static_cast<std::size_t>(offset));
                // Continues after the piece with the header already decoded, as the remaining
                // bytes do not begin with one.
                reader = image_metadata_reader_t(rest, reader.header());
            }
        }
        if (!reader.read_image_metadata(contents)) {
            break;
        }
        // Noted only after the group was read, and in file order, so that entry uid - 1 belongs to
        // the symbol with that uid. The end of the file adds no entry.
        if (group_offsets != nullptr) {
            group_offsets->push_back(offset);
        }
        if (is_cancelled()) {
            return std::nullopt;
        }
    }
    return contents.finish();
}

/// Decodes every symbol group of the mapped functions.bin, with the folder's inlines.xml and
/// sources.xml. Null when is_cancelled says so after a group. With group_offsets, the runs are
/// checked but not kept, and where each symbol's group begins is noted there, by uid - 1; the
/// groups that pieces decoded ahead are taken from them, and the lists from lists when given.
template <typename is_cancelled_t>
std::optional<function_record_map_parts_t> read_parts(image_instance_uid_t uid,
                                                      image_metadata_location_t location,
                                                      const boost::iostreams::mapped_file_source& mmap,
                                                      const is_cancelled_t& is_cancelled,
                                                      std::vector<std::uint64_t>* group_offsets = nullptr,
                                                      function_records_pieces_t* pieces = nullptr,
                                                      metadata_lists_read_ahead_t* lists = nullptr)
{
    if (lists == nullptr) {
        return read_parts_after_lists(uid, std::move(location), mmap, is_cancelled, group_offsets, pieces);
    }
    // Here the records are decoded without waiting for the lists, which are fetched afterwards.
    std::optional<function_record_map_parts_t> parts;
    try {
        parts = read_parts_after_lists(uid, std::move(location), mmap, is_cancelled, group_offsets, pieces, false);
    }
    catch (...) {
        // Read first, the lists would have thrown before the records: their error goes first.
        inline_table_t inlines;
        source_files_t sources;
        // If the lists failed, this throws their error in place of the current one; otherwise the
        // records' error is thrown on.
        lists->take(inlines, sources);
        throw;
    }
    inline_table_t inlines;
    source_files_t sources;
    // Done even when the reading was cancelled, so an error in the lists is reported just as if
    // they had been read first.
    lists->take(inlines, sources);
    if (parts) {
        parts->inlined_subroutines = std::move(inlines);
        parts->source_files = std::move(sources);
    }
    return parts;
}
template <typename is_cancelled_t>
std::unique_ptr<function_record_map_t> load_map(image_instance_uid_t uid,
                                                image_metadata_location_t location,
                                                const is_cancelled_t& is_cancelled)
{
    // The mapping lasts only for this call. Without group offsets every run is decoded and kept,
    // so the finished map has no need of the file.
    const std::unique_ptr<boost::iostreams::mapped_file_source> mmap = map_functions_bin(location);
    std::optional<function_record_map_parts_t> parts = read_parts(uid, std::move(location), *mmap, is_cancelled);
    if (!parts) {
        return nullptr;
    }
    return std::make_unique<function_record_map_t>(std::move(*parts));
}

}

// Loads at most once. The first caller decodes while holding loading_, and others wait there and
// then find the pointer set. A failure is kept and thrown again to later callers, without another
// attempt.
function_record_map_t::records_t& function_record_map_t::load_records() const
{
    const std::lock_guard lock(loading_);
    if (records_t* const loaded = records_.load(std::memory_order_acquire); loaded != nullptr) {
        return *loaded;
    }
    if (load_failure_) {
        std::rethrow_exception(load_failure_);
    }
    try {
        // The records of a map in use are read whole: no cancellation midway.
        std::vector<std::uint64_t> group_offsets;
        // The location is passed as a copy, since the map goes on using its own. The result can be
        // dereferenced unchecked because only cancellation yields none, and this predicate never
        // cancels.
        std::optional<function_record_map_parts_t> parts =
            read_parts(uid_, location_, *mapping_, [] { return false; }, &group_offsets, pieces_.get(), lists_.get());
        auto records = std::make_unique<records_t>(*parts);
        // One flag for each group, all false at first. The count has to be taken before the
        // offsets are moved away.
        records->runs_read = std::make_unique<std::atomic<bool>[]>(group_offsets.size());
        records->group_offsets = std::move(group_offsets);
        // Without groups there is no symbol whose runs could be asked for, so nothing will need
        // the mapping again.
        if (records->group_offsets.empty()) {
            mapping_.reset();
        } else {
            // Kept for the runs of the functions asked about later; until then the pages read
            // need not count as the process's memory (they stay in the page cache).
            ::madvise(const_cast<char*>(mapping_->data()), mapping_->size(), MADV_DONTNEED);
        }
        owned_records_ = std::move(records);
    }
    catch (...) {
        load_failure_ = std::current_exception();
        throw;
    }
    // Stored last, so a thread that sees the pointer also sees complete records.
    records_.store(owned_records_.get(), std::memory_order_release);
    return *owned_records_;
}

void function_record_map_t::read_records_ahead() const noexcept
{
    try {
        static_cast<void>(records());
    }
    catch (...) {
        // load_records keeps the error: every question that needs the records throws it.
    }
}

// True tells the caller that read_lists_ahead now has work to do. It declines once the records are
// loaded, have failed to load or were split before, and when the map has no file.
bool function_record_map_t::split_lists_reading() const
{
    const std::lock_guard lock(loading_);
    if (records_loaded() || load_failure_ || lists_ != nullptr || mapping_ == nullptr) {
        return false;
    }
    lists_ = std::make_unique<metadata_lists_read_ahead_t>(location_.metadata_dir);
    // The separate atomic pointer lets read_lists_ahead run without loading_, which load_records
    // holds for the whole time it reads. Taking the lock there would make the two wait for each
    // other's turn instead of overlapping.
    lists_split_.store(lists_.get(), std::memory_order_release);
    return true;
}

void function_record_map_t::read_lists_ahead() const noexcept
{
    if (metadata_lists_read_ahead_t* const lists = lists_split_.load(std::memory_order_acquire); lists != nullptr) {
        lists->read();
    }
}

// Returns how many pieces read_records_ahead can be called with, numbered from 0. A result of 1
// means there was no split and piece 0 does everything.
std::size_t function_record_map_t::split_records_reading(std::size_t pieces, std::uint64_t min_piece_bytes) const
{
    const std::lock_guard lock(loading_);
    if (records_loaded() || load_failure_ || pieces_ != nullptr || mapping_ == nullptr) {
        return 1;
    }
    const std::span<const std::byte> bytes = bytes_of(*mapping_);
    // Pieces cover the groups only, so the header in front of them is left out of the division.
    const std::uint64_t first_group = bytes.size() - image_metadata_reader_t(bytes).rest().size();
    const std::uint64_t groups = bytes.size() - first_group;
    // With 10 MiB of groups, a minimum of 4 MiB and 8 pieces asked for, this gives 2. The inner
    // max keeps a minimum of 0 from dividing by zero.
    const std::uint64_t parts = std::min<std::uint64_t>(pieces, groups / std::max<std::uint64_t>(min_piece_bytes, 1));
    if (parts < 2) {
        return 1;
    }
    pieces_ = std::make_unique<function_records_pieces_t>(bytes, header_, first_group, static_cast<std::size_t>(parts));
    split_.store(pieces_.get(), std::memory_order_release);
    return static_cast<std::size_t>(parts);
}

// Piece 0 loads the records and takes over what the other calls decode. A piece number beyond the
// split, or a call without a split, does nothing.
void function_record_map_t::read_records_ahead(std::size_t piece) const noexcept
{
    if (piece == 0) {
        read_records_ahead();
        return;
    }
    if (function_records_pieces_t* const pieces = split_.load(std::memory_order_acquire);
        pieces != nullptr && piece < pieces->count()) {
        pieces->decode(piece);
    }
}

// Fills in the regions of one symbol by decoding its group a second time. It works only on records
// loaded from a mapping, as other maps have no group offsets and fail the check.
void function_record_map_t::read_deferred_runs(const mapped_symbol_t& symbol) const
{
    records_t& r = records();
    const std::uint64_t index = static_cast<std::uint64_t>(symbol.uid) - 1;
    CORVANE_CHECK(index < r.group_offsets.size() && r.symbols_by_uid[index] == &symbol);
    const std::lock_guard lock(loading_);
    // Another thread may have read the same group while this one waited for the lock.
    if (r.runs_read[index].load(std::memory_order_acquire)) {
        return;
    }
    // The symbol's group was read once already, whole, so reading it again cannot fail.
    mapped_symbol_t& target = r.symbols[static_cast<std::size_t>(&symbol - r.symbols.data())];
    image_region_t* const regions = target.region_count == 0 ? nullptr : &r.regions.at(target.first_region);
    const std::span<const std::byte> bytes = bytes_of(*mapping_);
    // The reader starts right at the group and reuses the stored header, so a single call decodes
    // exactly this function.
    image_metadata_reader_t reader(bytes.subspan(static_cast<std::size_t>(r.group_offsets[index])), header_);
    symbol_runs_contents_t contents(target, regions);
    CORVANE_CHECK(reader.read_image_metadata(contents));
    contents.finish();
    // Set after finish, so whoever sees the flag with acquire also sees the filled regions.
    r.runs_read[index].store(true, std::memory_order_release);
    // Each read maps the pages around its group, most of them other functions' code, and the
    // functions a profile touches are spread over the whole file: the pages go back every few
    // groups, so that they do not pile up to the size of the file.
    if (++r.groups_read_since_release == deferred_groups_per_release) {
        r.groups_read_since_release = 0;
        ::madvise(const_cast<char*>(mapping_->data()), mapping_->size(), MADV_DONTNEED);
    }
}

// Decodes just the header here; the records wait for load_records. The header is copied out before
// the mapping is handed to the map, which keeps it open.
std::unique_ptr<function_record_map_t> open_function_record_map(image_instance_uid_t uid,
                                                                 image_metadata_location_t location)
{
    std::unique_ptr<boost::iostreams::mapped_file_source> mmap = map_functions_bin(location);
    image_metadata_header_t header = image_metadata_reader_t(bytes_of(*mmap)).header();
    return std::make_unique<function_record_map_t>(uid, std::move(location), std::move(header), std::move(mmap));
}

// Reads everything before returning. The flag is looked at after each group, and a cancelled
// reading gives null instead of a partial map.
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

// Touches no file: the map has a uid and an image name but no symbols, and its records count as
// loaded from the start.
std::unique_ptr<function_record_map_t> make_empty_function_record_map(image_instance_uid_t uid, std::string image_name)
{
    function_record_map_parts_t parts;
    parts.uid = uid;
    parts.location.image_name = std::move(image_name);
    return std::make_unique<function_record_map_t>(std::move(parts));
}

}
