#pragma once

#include "analysis/model/generic_process_model.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::read {

/// Rebuilds the process model from applications.xml of the database folder; a missing,
/// non-regular or unparsable file, or one without an "applications" element, gives an empty
/// model. Contents the model refuses (an id given twice, a thread id equal to a process id)
/// throw the model's assertion failures.
model::generic_process_model_t read_applications_metadata(const boost::filesystem::path& db_folder);

}
