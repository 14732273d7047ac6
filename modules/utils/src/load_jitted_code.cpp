/*
 * Feeds the jitdump files, in the sorted order of the set, to one parser built on the code map of
 * the store.
 */
#include "utils/load_jitted_code.hpp"

#include "core/assertion_failure.hpp"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace corvane::trelvis {

void load_jitted_code(jitted_code_store_t& store, const std::set<std::string>& jitdump_files,
                      const parse_jitdump_t& parse)
{
    jitdump::jitdump_parser_t parser(store.code_map);
    for (const std::string& file : jitdump_files) {
        const boost::filesystem::path path(file);
        CORVANE_CHECK(boost::filesystem::exists(path) && boost::filesystem::is_regular_file(path));
        elfdwarf::image_file_ref_t opened = elfdwarf::image_file_ref_t::make(path);
        parse(parser, opened.data);
        // Moved into the store only after parsing, which reads opened.data; the store then keeps
        // the file open.
        store.files.push_back(std::move(opened));
    }
}

}
