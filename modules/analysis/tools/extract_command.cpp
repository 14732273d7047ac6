/*
 * Runs one extraction of ELF/DWARF metadata from an image into an output folder. The arguments are
 * split into an optional debug file and two positionals, and the image files are opened and handed
 * to the extractor along with a warning sink and worker threads. The extractor writes into a
 * staging folder inside the output folder, and its files are renamed into place only after it has
 * returned. Both failure paths remove the staging folder first, then either report status 1 or
 * pass the exception on.
 */
#include "extract_command.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/extract_image_metadata.hpp"
#include "elfdwarf/image_file_ref.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "elfdwarf/register_llvm_targets.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "core/simple_thread_executor.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <optional>
#include <sstream>

namespace corvane::analysis::tools {

namespace {

constexpr const char* usage = "Usage: trelvis-imagetool extract [--debug-file FILE] IMAGE OUT_DIR";
constexpr const char* metadata_files[] = {"functions.bin", "inlines.xml", "sources.xml"};

/// Warnings about the image go to standard error; progress is not shown.
class stream_progress_t : public elfdwarf::progress_callback_t {
public:
    explicit stream_progress_t(std::ostream& err) : err_(err) {}
    void on_progress_text(const std::string&, const std::string&) override {}
    void on_percent(std::uint8_t) override {}
    void on_warning(const std::string& text) override { err_ << "WARNING: " << text << '\n'; }

private:
    std::ostream& err_;
};

// Only the last path component of the context is shown. Streaming a boost path puts it in double
// quotes, so context /tmp/libfoo.so appears as "libfoo.so".
std::string failure_text(const elfdwarf::exception_t& e)
{
    std::ostringstream text;
    text << "Failed to process " << boost::filesystem::path(e.context()).filename()
         << " due to ELF/DWARF exception: " << e.message();
    return text.str();
}

/// A fresh folder beside the output files, so that a failed extraction leaves the output folder
/// as it was.
boost::filesystem::path make_staging_folder(const boost::filesystem::path& out_dir)
{
    for (;;) {
        const boost::filesystem::path candidate =
            out_dir / boost::filesystem::unique_path(".extract-%%%%-%%%%-%%%%-%%%%");
        // create_directory returns false when the name already exists, which leads to another
        // random name; any other failure throws and ends the loop.
        if (boost::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
}

}

int run_extract_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::optional<std::string> debug_file;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--debug-file" && i + 1 < args.size() && !debug_file) {
            debug_file = args[++i];
        }
        else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) {
        err << usage << '\n';
        return 2;
    }
    const boost::filesystem::path out_dir = positional[1];
    elfdwarf::register_llvm_targets();
    stream_progress_t progress(err);
    boost::filesystem::create_directories(out_dir);
    // Staging inside out_dir lets the later renames stay within one folder tree instead of copying
    // data.
    const boost::filesystem::path staging = make_staging_folder(out_dir);
    try {
        const elfdwarf::image_file_ref_t image = elfdwarf::image_file_ref_t::make(positional[0]);
        std::optional<elfdwarf::image_file_ref_t> debug;
        if (debug_file) {
            debug = elfdwarf::image_file_ref_t::make(*debug_file);
        }
        const elfdwarf::image_t image_bytes {image.data, image.path, image.entry, image.offset};
        std::optional<elfdwarf::image_t> debug_bytes;
        if (debug) {
            debug_bytes = elfdwarf::image_t {debug->data, debug->path, debug->entry, debug->offset};
        }
        // The image's functions are analysed on every core.
        simple_thread_executor_t executor(false);
        // One less than the executor's concurrency, which leaves a share for the calling thread.
        elfdwarf::spare_workers_t spare(executor, executor.concurrency() - 1);
        elfdwarf::extract_image_metadata(image_bytes, debug_bytes ? &*debug_bytes : nullptr, staging, progress,
                                         [] { return false; }, true, elfdwarf::function_sharing_t {&spare});
        // Reached only when extraction did not throw, so a failed run replaces no earlier output.
        for (const char* name : metadata_files) {
            boost::filesystem::rename(staging / name, out_dir / name);
        }
        boost::filesystem::remove_all(staging);
    }
    catch (const elfdwarf::exception_t& e) {
        // The error_code overload keeps a failed cleanup from throwing and hiding the extraction
        // error.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(staging, ignored);
        err << failure_text(e) << '\n';
        return 1;
    }
    catch (...) {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(staging, ignored);
        throw;
    }
    // Success prints nothing: the folder is the result.
    static_cast<void>(out);
    return 0;
}

}
