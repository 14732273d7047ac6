#include "csv_output_file.hpp"

#include "core/log_record.hpp"

#include <utility>

namespace corvane::trelvis {

csv_output_file_t::csv_output_file_t(boost::filesystem::path file) : file_(std::move(file))
{
    stream_.open(file_.string(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream_.is_open()) {
        CORVANE_LOG(error) << "Could not open output file " << file_;
    }
}

csv_output_file_t::~csv_output_file_t()
{
    try {
        close();
    }
    catch (...) {
        // Closing during an exception must not replace it.
    }
}

void csv_output_file_t::close()
{
    if (!stream_.is_open()) {
        return;
    }
    stream_.close();
    if (stream_.fail()) {
        CORVANE_LOG(error) << "Could not write output file " << file_;
    }
}

}
