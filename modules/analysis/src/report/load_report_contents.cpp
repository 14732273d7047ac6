/*
 * Reads the symbols, images and samples directory of a report database into the shared report
 * contents. Each step builds on the one before: the raw metadata names the images, the image map
 * is made from those, and the symbol table needs both. The contents are touched only once the
 * images are ready, so a run that stops early leaves them as they were.
 */
#include "load_report_contents.hpp"

#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/report/build_report_symbol_table.hpp"
#include "analysis/report/jitdump_metadata_hash.hpp"
#include "analysis/report/read_raw_profile_metadata.hpp"

#include "core/assertion_failure.hpp"

#include <optional>
#include <utility>

namespace corvane::analysis::report {

report_contents_load_t load_report_contents(const db_generation_result_t& result,
                                            const std::shared_ptr<const images::const_image_map_t>& image_map,
                                            std::unique_ptr<report_db_root_t>& root,
                                            const cancellation_predicate_t& cancelled,
                                            report_kind_t kind,
                                            report_contents_t& contents,
                                            executor_interface_t* executor)
{
    CORVANE_CHECK(root != nullptr);
    // Outdated jitted-code metadata ends the load before anything is read from the database.
    if (!is_jitdump_metadata_current(result, result.jitdump_files, kind)) {
        return report_contents_load_t::none;
    }
    const auto& map = root->directory_map();
    const auto parents_it = map.find(corvane::db::root_id);
    // A database without a root directory is a broken invariant, whereas a missing samples
    // directory just means there are no samples.
    CORVANE_CHECK(parents_it != map.end());
    const auto samples_it = parents_it->second.find(samples_directory_key(kind));
    if (samples_it == parents_it->second.end()) {
        return report_contents_load_t::no_samples;
    }
    const std::uint64_t samples_directory = samples_it->second;

    std::optional<profile_metadata_records_t> records = read_raw_profile_metadata(
        result.metadata, cancelled, *root->data_file(), root->record_references(samples_directory));
    if (!records) {
        return report_contents_load_t::none;
    }
    images::image_metadata_location_t jitted_code_location{get_report_dir_path(result, kind) / "jitdump",
                                                           images::jitted_code_collector_t::image_name, ""};
    std::unique_ptr<images::image_map_t> report_image_map =
        images::build_image_map(image_map, records->image_records, std::move(jitted_code_location), cancelled);
    if (report_image_map == nullptr) {
        return report_contents_load_t::none;
    }

    // Moves the records away, so the image map above has to take its image records first.
    contents.profile_metadata = build_report_symbol_table(std::move(*records), *report_image_map, executor);
    records.reset();
    // Only a pointer is kept, so the result must outlive the contents.
    contents.metadata_model = &result.metadata;
    // Ownership passes over only after the last early return; on the other outcomes the caller
    // still holds its root. The directory below keeps a raw pointer to this root.
    contents.report_root = std::move(root);
    contents.samples_directory.root = contents.report_root.get();
    contents.samples_directory.id = samples_directory;
    for (const auto& [key, id] : contents.report_root->child_directories(samples_directory)) {
        contents.samples_directory.machine_keys.insert(key);
    }
    contents.image_map = std::move(report_image_map);
    return report_contents_load_t::loaded;
}

}
