/*
 * Goes through the entries of one archive in order and hands the shared objects in it to
 * process_image. A member passes the name checks first, then is read in place if its bytes lie
 * plain in the archive, or else copied out to a temporary file and mapped from there. Either way
 * the image carries the archive's path and the member's name. Errors in reading the archive become
 * warnings and the loop goes on; failures to write the temporary file are thrown to the caller,
 * and cancellation ends the loop.
 */
#include "process_archive_members.hpp"

#include "elfdwarf/file.hpp"
#include "elfdwarf/metadata_folder.hpp"
#include "elfdwarf/process_image.hpp"

#include "core/zip/temporary_directory.hpp"
#include "core/zip/zip_file.hpp"

#include <boost/filesystem/fstream.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

// Also sets how often a long extraction looks at the cancellation predicate: once before each
// block.
constexpr std::size_t copy_block = std::size_t{1} << 20;
/// Larger members are not extracted: no shared object of a capture comes near it.
constexpr std::uint64_t largest_extracted_member = std::uint64_t{1} << 32;

// carried_on covers skipped members too; only cancelled ends the loop over the archive.
enum class outcome_t { carried_on, cancelled };

/// The longest file name and the longest path that Linux file systems take.
constexpr std::size_t longest_component = 255;
constexpr std::size_t longest_path = 4096;

/// Why the member's name cannot name a metadata folder (its component or the whole path being
/// longer than the system takes), or null.
const char* name_length_fault(std::string_view member)
{
    if (member.size() > longest_path) {
        // The limits are spelled out in these texts and have to change with the constants.
        return "its name is longer than 4096 bytes";
    }
    for (std::size_t start = 0; start <= member.size();) {
        // The min turns a missing slash into the end of the name. For "lib/a.so" the components
        // end at 3 and 8, and start then becomes 9, past the size of 8, which ends the loop.
        const std::size_t slash = std::min(member.find('/', start), member.size());
        if (slash - start > longest_component) {
            return "a component of its name is longer than 255 bytes";
        }
        start = slash + 1;
    }
    return nullptr;
}

// Keeps references to the caller's context, name and predicate, so an object must not outlive the
// call that made it.
class archive_processor_t {
public:
    archive_processor_t(image_processing_context_t& context, const boost::filesystem::path& archive_path,
                        const std::string& name, const std::function<bool()>& is_cancelled)
        : context_(context), path_(archive_path.string()), name_(name), is_cancelled_(is_cancelled)
    {
    }

    bool run()
    {
        std::optional<zip::zip_file_t> archive;
        try {
            archive.emplace(path_);
        }
        catch (const std::system_error& e) {
            warn("", e.what());
            // An archive that cannot be opened counts as done, since false would tell the caller
            // that the run was cancelled.
            return true;
        }
        const std::uint64_t count = archive->count();
        for (std::uint64_t i = 0; i < count; ++i) {
            zip::zip_entry_stat_t stat;
            try {
                stat = archive->stat(i);
            }
            catch (const std::system_error& e) {
                warn("", e.what());
                continue;
            }
            if (is_cancelled_()) {
                return false;
            }
            if (process_member(*archive, stat) == outcome_t::cancelled) {
                return false;
            }
        }
        return true;
    }

private:
    void warn(const std::string& member, const std::string& why)
    {
        // An empty member means the fault concerns the archive as a whole or an entry that could
        // not be examined.
        const std::string shown = member.empty() ? path_ : image_name_for_log(image_t {{}, path_, member, 0});
        context_.progress.on_warning("Failed to process " + quoted_path(shown) + " due to zip archive error: " + why);
    }

    outcome_t process_member(const zip::zip_file_t& archive, const zip::zip_entry_stat_t& stat)
    {
        const std::string_view name = stat.name;
        // The length test comes first because size() - 3 would wrap for shorter names.
        // "lib/libx.so" passes, "libx.so.1" does not.
        if (!stat.has_name || name.size() <= 2 || name.back() == '/' || name.back() == '\\'
            || name.substr(name.size() - 3) != ".so") {
            return outcome_t::carried_on;
        }
        const std::string member(name);
        // The member's name becomes folders below the metadata root: only plain components.
        if (!is_plain_relative_path(member)) {
            context_.progress.on_warning("Skipping member " + quoted_path(member) + " of " + quoted_path(path_)
                                         + " as its name is not a relative path of plain components");
            return outcome_t::carried_on;
        }
        if (const char* fault = name_length_fault(member)) {
            context_.progress.on_warning("Skipping member " + quoted_path(member) + " of " + quoted_path(path_)
                                         + " as " + fault);
            return outcome_t::carried_on;
        }
        if (!stat.compressed && !stat.encrypted) {
            std::optional<zip::zip_stored_range_t> range;
            try {
                range = archive.stored_data(stat.index);
            }
            catch (const std::system_error& e) {
                warn(member, e.what());
                return outcome_t::carried_on;
            }
            // An empty range is not taken as an empty member; extraction then decides.
            if (!range->bytes.empty()) {
                return process_stored(member, *range);
            }
        }
        return process_extracted(archive, stat, member);
    }

    outcome_t process_stored(const std::string& member, const zip::zip_stored_range_t& range)
    {
        std::span<const std::byte> bytes = range.bytes;
        // LLVM refuses an object at an odd address; such a member is read from an aligned copy
        // of the same bytes, keeping its place in the archive.
        std::vector<std::byte> aligned;
        if ((reinterpret_cast<std::uintptr_t>(bytes.data()) & 1) != 0) {
            aligned.assign(bytes.begin(), bytes.end());
            // The view now points into aligned, which therefore has to live until process_image
            // returns.
            bytes = aligned;
        }
        const image_t image {bytes, path_, member, range.offset};
        // Members come without a separate debug file, hence the null.
        return process_image(context_, name_, image, nullptr, is_cancelled_) ? outcome_t::carried_on
                                                                             : outcome_t::cancelled;
    }

    outcome_t process_extracted(const zip::zip_file_t& archive, const zip::zip_entry_stat_t& stat,
                                const std::string& member)
    {
        // The declared size is tested before anything is written; exactly 4 GiB still passes.
        if (stat.size > largest_extracted_member) {
            warn(member, "it declares more than 4 GiB");
            return outcome_t::carried_on;
        }
        std::optional<zip::zip_member_t> reader;
        try {
            reader.emplace(archive.open_member(stat.index));
        }
        catch (const std::system_error& e) {
            warn(member, e.what());
            return outcome_t::carried_on;
        }
        // Removed with everything in it whichever way this member's processing ends.
        const zip::temporary_directory_t folder = zip::temporary_directory_t::create();
        // A fixed name keeps the archive's own names out of the temporary path.
        const boost::filesystem::path file = folder.path() / "member.so";
        std::uint64_t written = 0;
        {
            boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (!out) {
                throw std::ios_base::failure("Failed to write zip contents to stream");
            }
            std::vector<std::byte> buffer(copy_block);
            for (;;) {
                if (is_cancelled_()) {
                    return outcome_t::cancelled;
                }
                const std::int64_t n = reader->read(buffer);
                if (n < 0) {
                    try {
                        // raise_error turns the failed read into an exception, so that it gets the
                        // same warning as other archive errors.
                        reader->raise_error();
                    }
                    catch (const std::system_error& e) {
                        warn(member, e.what());
                        return outcome_t::carried_on;
                    }
                }
                if (n == 0) {
                    break;
                }
                const auto count = static_cast<std::uint64_t>(n);
                // written never exceeds stat.size, so the subtraction cannot wrap. With 100 bytes
                // declared and 90 written, a block of 20 is refused before it reaches the file.
                if (count > stat.size - written) {
                    warn(member, "it inflates beyond its declared size of " + std::to_string(stat.size) + " bytes");
                    return outcome_t::carried_on;
                }
                out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
                if (!out) {
                    throw std::ios_base::failure("Failed to write zip contents to stream");
                }
                written += count;
            }
            // Closing flushes what is still buffered, so a full disk may show only here; the
            // mapping below needs the complete file.
            out.close();
            if (!out) {
                throw std::ios_base::failure("Failed to write zip contents to stream");
            }
        }
        reader->close();
        if (written == 0) {
            return outcome_t::carried_on;
        }
        // Declared after folder, so the mapping is released before the folder is removed.
        const file_mapping_t mapping = file_t::open(file);
        // The offset is 0 because the bytes come from the extracted copy, not from a place in the
        // archive.
        const image_t image {mapping->bytes(), path_, member, 0};
        return process_image(context_, name_, image, nullptr, is_cancelled_) ? outcome_t::carried_on
                                                                             : outcome_t::cancelled;
    }

    image_processing_context_t& context_;
    std::string path_;
    const std::string& name_;
    const std::function<bool()>& is_cancelled_;
};

}

bool process_archive_members(image_processing_context_t& context, const boost::filesystem::path& archive_path,
                             const std::string& name, const std::function<bool()>& is_cancelled)
{
    return archive_processor_t(context, archive_path, name, is_cancelled).run();
}

}
