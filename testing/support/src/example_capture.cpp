/*
 * Lists the files of the committed example capture and copies them to another folder. The copy is
 * driven by the listing, so whatever the listing leaves out, such as the results of a run or an
 * empty folder, is missing from the copy too.
 */
#include "test_support/example_capture.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace corvane::test {

namespace fs = boost::filesystem;

namespace {

/// What a run of the program writes into a capture; .gitignore lists the same for the example.
bool written_by_a_run(const fs::path& relative)
{
    // Only the first path component counts: db/a is left out, logs/db is not.
    const std::string first = relative.begin()->string();
    return first == "db" || first == "report-new" || first == "trelvis.lock";
}

}

fs::path committed_example_capture()
{
    return TRELVIS_EXAMPLE_CAPTURE;
}

std::set<std::string> example_capture_files(const fs::path& capture)
{
    std::set<std::string> files;
    for (fs::recursive_directory_iterator it(capture), end; it != end; ++it) {
        const fs::path relative = it->path().lexically_relative(capture);
        if (written_by_a_run(relative)) {
            // Saves walking a skipped folder, whose entries would each be rejected by the same
            // test.
            it.disable_recursion_pending();
            continue;
        }
        // symlink_status does not follow links, so a link to a file is not listed.
        if (fs::is_regular_file(it->symlink_status())) {
            files.insert(relative.generic_string());
        }
    }
    return files;
}

void copy_example_capture(const fs::path& destination)
{
    const fs::path example = committed_example_capture();
    fs::create_directories(destination);
    for (const std::string& file : example_capture_files(example)) {
        const fs::path to = destination / file;
        // The listing names files only, so their folders have to be made here.
        fs::create_directories(to.parent_path());
        // Byte by byte: the destination may be on another file system, where copy_file can fail.
        fs::ifstream in(example / file, std::ios::binary);
        fs::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
        if (!out.flush()) {
            throw std::runtime_error("Could not copy " + (example / file).string() + " to " + to.string());
        }
    }
}

}
