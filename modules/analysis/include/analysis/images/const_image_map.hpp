#pragma once

namespace corvane::analysis::images {

/// The read-only map from image identifiers to the function records of every image of a
/// capture, built by load_const_image_map and shared with both report tasks.
class const_image_map_t;

}
