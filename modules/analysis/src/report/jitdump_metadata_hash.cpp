/*
 * Decides whether the stored metadata for jitted code still matches the jitdump files. The
 * contents of the files are hashed into one XXH64 value, which is compared with the hash in the
 * header of functions.bin.
 */
#include "analysis/report/jitdump_metadata_hash.hpp"

#include "core/assertion_failure.hpp"
#include "core/mapped_file.hpp"
#include "image_metadata/image_bytes_hash.hpp"
#include "image_metadata/image_metadata_reader.hpp"

#include <boost/filesystem/operations.hpp>

#include <xxhash.h>

#include <memory>

namespace corvane::analysis::report {

namespace {

struct xxh64_state_deleter_t {
    void operator()(XXH64_state_t* state) const noexcept { XXH64_freeState(state); }
};

}

std::uint64_t hash_image_files(const std::set<std::string>& paths)
{
    if (paths.empty()) {
        return 0;
    }
    const std::unique_ptr<XXH64_state_t, xxh64_state_deleter_t> state(XXH64_createState());
    CORVANE_CHECK(state != nullptr);
    CORVANE_CHECK(XXH64_reset(state.get(), images::xxh64_seed) == XXH_OK);
    // The set is sorted by path, which fixes the order of the bytes and so the hash. The paths
    // themselves are not hashed.
    for (const std::string& path : paths) {
        // Missing, empty or irregular files add nothing to the hash instead of failing it.
        if (path.empty() || !boost::filesystem::exists(path) || !boost::filesystem::is_regular_file(path)
            || boost::filesystem::file_size(path) == 0) {
            continue;
        }
        const mapped_file_t file(path, __FILE__, __LINE__);
        const std::span<const std::byte> bytes = file.bytes();
        CORVANE_CHECK(XXH64_update(state.get(), bytes.data(), bytes.size()) == XXH_OK);
    }
    return XXH64_digest(state.get());
}

bool is_jitdump_metadata_current(const db_generation_result_t& result,
                                 const std::set<std::string>& jitdump_files,
                                 report_kind_t kind)
{
    const boost::filesystem::path functions = get_report_dir_path(result, kind) / "jitdump" / "functions.bin";
    if (!boost::filesystem::exists(functions) || !boost::filesystem::is_regular_file(functions)) {
        // Without stored metadata, the report is current only if there are no jitdump files to
        // describe.
        return jitdump_files.empty();
    }
    // An empty file has no header to read, so it counts as outdated.
    if (boost::filesystem::file_size(functions) == 0) {
        return false;
    }
    const mapped_file_t file(functions, __FILE__, __LINE__);
    const images::image_metadata_reader_t reader(file.bytes());
    return reader.header().image_hash == hash_image_files(jitdump_files);
}

}
