#include "analysis/images/load_jitted_code.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_any_threshold.hpp"
#include "jitdump/invalid_jitdump_data.hpp"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace corvane::analysis::images {

void load_jitted_code(jitted_code_store_t& store, const std::set<std::string>& jitdump_files,
                      const parse_jitdump_t& parse)
{
    jitdump::jitdump_parser_t parser(store.code_map);
    for (const std::string& file : jitdump_files) {
        const boost::filesystem::path path(file);
        CORVANE_CHECK(boost::filesystem::exists(path) && boost::filesystem::is_regular_file(path));
        elfdwarf::image_file_ref_t opened = elfdwarf::image_file_ref_t::make(path);
        try {
            parse(parser, opened.data);
        } catch (const jitdump::invalid_jitdump_data_t& bad) {
            // A JIT killed while writing cuts its last record: keep what came before and go on.
            // Shown at any threshold: the file's jitted functions after the fault become unknown
            // code, and without a word the user could not tell why.
            CORVANE_LOG_ANY_THRESHOLD(warning) << "Skipping the rest of jitdump file " << path << ": " << bad.what();
        }
        // Kept in every case: the records already parsed point into the file.
        store.files.push_back(std::move(opened));
    }
    store.code_map.build_lookup_index();
}

void load_jitted_code(jitted_code_store_t& store, const std::set<std::string>& jitdump_files)
{
    load_jitted_code(store, jitdump_files,
                     [](jitdump::jitdump_parser_t& parser, std::span<const std::byte> data) { parser.parse(data); });
}

}
