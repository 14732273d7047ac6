/*
 * Fills the table of generation services with the real functions, so that code calling through the
 * table reaches the database generators and the image processing.
 */
#include "zqcformat/generation/generation_services.hpp"

#include "analysis/images/process_images.hpp"
#include "zqcformat/generation/generate_db.hpp"

namespace corvane::zqcformat::analysis::detail {

generation_services_t generation_services_t::production()
{
    generation_services_t services;
    services.generate_db = capture::generate_db;
    services.generate_db_handing_kernel_symbols = capture::generate_db_handing_kernel_symbols;
    services.process_images = corvane::analysis::images::process_images;
    return services;
}

}
