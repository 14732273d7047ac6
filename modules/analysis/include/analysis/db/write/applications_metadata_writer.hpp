#pragma once

#include "analysis/model/generic_process_model.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::write {

/// Writes applications.xml: every process of the model with its threads that are not hidden, processes
/// by ascending unique process id and threads by ascending unique thread id; a process left without
/// a listed thread is left out. Throws codec_exception_t when the file
/// cannot be saved.
void write_applications_metadata(const model::generic_process_model_t& model, const boost::filesystem::path& db_folder);

}
