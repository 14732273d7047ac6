#include "analysis/images/collect_images.hpp"

#include <stdexcept>

namespace corvane::analysis::images {

bool collect_images(const capture_directory_t&,
                    const std::set<std::string>&,
                    const cancellation_predicate_t&,
                    const filesystem::kernel_module_locator_t*)
{
    throw std::runtime_error("Image collection is not available in this build");
}

}
