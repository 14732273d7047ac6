// trelvis-metatool: writes a sample metadata set into a capture's db folder and reads a db
// folder's set back, for developers.

#include "sample_metadata_writer.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"
#include "captures/capture_directory.hpp"
#include "core/assertion_failure.hpp"
#include "core/console_log_sink.hpp"
#include "core/log_record.hpp"
#include "core/log_sink.hpp"

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "Usage: trelvis-metatool write-metadata CAPTURE_DIR | read-metadata CAPTURE_DIR";

int run(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        CORVANE_LOG(error) << usage;
        return 2;
    }
    const corvane::analysis::capture_directory_t capture(args[1]);
    if (args[0] == "write-metadata") {
        corvane::analysis::tools::write_sample_metadata(capture.db);
        std::cout << capture.db.string() << '\n';
        return 0;
    }
    if (args[0] == "read-metadata") {
        // One referenced executable path a line; nothing when the folder holds no valid state.
        for (const auto& path : corvane::analysis::db::read::read_db_metadata(capture)) {
            std::cout << path << '\n';
        }
        return 0;
    }
    CORVANE_LOG(error) << usage;
    return 2;
}

}

int main(int argc, char** argv)
{
    corvane::logging::console_log_sink_t sink;
    corvane::logging::set_log_sink(&sink);
    int status = 1;
    try {
        status = run(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const corvane::assertion_failure_t& e) {
        CORVANE_LOG(error) << "Exception -- " << e.what() << " @ " << e.location.file << ":" << e.location.line;
    }
    catch (const std::exception& e) {
        CORVANE_LOG(error) << "Exception -- " << e.what();
    }
    std::cout.flush();
    corvane::logging::set_log_sink(nullptr);
    return status;
}
