#include "utils/run_captures.hpp"

#include "core/log_exception.hpp"
#include "utils/process_capture.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/path.hpp>

#include <exception>

namespace corvane::trelvis {

int run_captures(const options_t& options)
{
    // Captures whose names give the same stem would replace each other's CSV files; the
    // registry spans the whole run so the report output can warn about it.
    output_file_registry_t written_files;
    return run_captures(options, capture_services_t::production(written_files));
}

int run_captures(const options_t& options, const capture_services_t& services)
{
    // Every capture is processed whatever became of the ones before; the status tells a script
    // whether any of them failed.
    bool any_failed = false;
    for (const std::string& directory : options.capture_directories) {
        if (directory.empty()) {
            continue;
        }
        CORVANE_LOG(info) << "Analyzing " << directory;
        try {
            if (process_capture(boost::filesystem::path(directory), options, services) == capture_outcome_t::failed) {
                any_failed = true;
            }
            CORVANE_LOG(info) << "Analysis Finished";
        }
        catch (const assertion_failure_t& failure) {
            logging::log_exception(failure);
            any_failed = true;
        }
        catch (const std::exception& error) {
            // Standard-library errors such as "map::at" end only this capture, like runtime errors.
            logging::log_exception(error);
            any_failed = true;
        }
    }
    return any_failed ? 1 : 0;
}

}
