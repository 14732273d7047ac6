#include "zqcformat/generation/generation_services.hpp"

#include "analysis/images/process_images.hpp"

namespace corvane::zqcformat::analysis::detail {

generation_services_t generation_services_t::production()
{
    generation_services_t services;
    // Database generation (pass one, pass two and the metadata writers) is not part of this build.
    services.process_images = corvane::analysis::images::process_images;
    return services;
}

}
