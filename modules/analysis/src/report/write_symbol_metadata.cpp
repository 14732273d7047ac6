/*
 * Writes the tokens that let a report resolve the global symbol uids of its samples. The uid
 * allocator drives the work: the loops walk the uids it handed out and look up the matching names
 * in the kernel symbol table or the image map, so symbols without a uid are not written. The
 * tokens go through write_metadata_token into one samples directory, followed for ordinary
 * profiles by the backtrace metadata.
 */
#include "analysis/report/write_symbol_metadata.hpp"

#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/report/write_backtrace_metadata.hpp"
#include "analysis/report/write_metadata_token.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::report {

namespace {

using profile::global_symbol_uid_t;

void write_kernel_symbols(report_db_directory_t& directory,
                          const db::db_metadata_t& model,
                          const profile::global_symbol_uid_allocator_t& uids)
{
    for (const auto& [key, uid] : uids.kernel_symbol_uids()) {
        // The key's address has to match a symbol entry exactly. A uid whose symbol the model does
        // not hold is an assertion failure, not a skipped token.
        const db::kernel_symbol_entry_t* symbol = model.kernel_symbols.find_exact(key.vm, key.address);
        CORVANE_CHECK(symbol != nullptr);
        write_metadata_token(directory, kernel_symbol_token_t{uid, key.vm, symbol->module(), symbol->name()});
    }
}

void write_image_symbol(report_db_directory_t& directory,
                        const images::image_map_t& image_map,
                        const profile::image_symbol_key_t& key,
                        const profile::image_symbol_uid_entry_t& entry)
{
    const images::function_record_map_t* frm = image_map.get_function_record_map(key.image_uid);
    CORVANE_CHECK(frm != nullptr);
    // The lookups fail for a uid the map does not hold; null stands for the unknown uid.
    const images::mapped_symbol_t* sym = frm->find_symbol_by_uid(key.symbol_uid);
    CORVANE_CHECK((sym != nullptr) || (key.symbol_uid == images::symbol_uid_t::unknown_symbol));
    const images::symbol_names_t* inl = frm->find_inlined_subroutine(key.inlined_uid);
    CORVANE_CHECK((inl != nullptr) || (key.inlined_uid == images::inlined_subroutine_uid_t::unknown_name));
    const global_symbol_uid_t inlined_into_uid = entry.inlined_into_uid;
    // An inlined-into uid only makes sense for an inlined subroutine, so a known one requires a
    // known inlined uid. The reverse is allowed: an inlined uid may come with an unknown
    // inlined-into uid.
    CORVANE_CHECK((inlined_into_uid == global_symbol_uid_t::unknown) ||
                  (key.inlined_uid != images::inlined_subroutine_uid_t::unknown_name));
    write_metadata_token(directory,
                         image_symbol_token_t{entry.uid, inlined_into_uid, key.image_uid, key.symbol_uid, key.inlined_uid,
                                              frm->image_name(), frm->entry_name(), frm->image_hash()});
}

}

void write_global_symbol_metadata(report_db_directory_t& samples_directory,
                                  const profile::global_symbol_uid_allocator_t& uids,
                                  const images::image_map_t& image_map,
                                  std::uint64_t jitted_code_hash)
{
    for (const auto& [key, entry] : uids.image_symbol_uids()) {
        // The two special image uids must be sorted out before write_image_symbol, which asserts
        // that the image map has a function record map for the image. For an unknown image the
        // token carries nothing but the uid.
        if (key.image_uid == images::image_instance_uid_t::unknown) {
            write_metadata_token(samples_directory, unknown_image_symbol_token_t{entry.uid});
        }
        else if (key.image_uid == images::image_instance_uid_t::jitdump) {
            // Jitted code is described without consulting the image map: the image name is a
            // constant, the entry name stays empty, and the caller's hash is used for each jitted
            // symbol.
            write_metadata_token(samples_directory,
                                 image_symbol_token_t{entry.uid, entry.inlined_into_uid, key.image_uid, key.symbol_uid,
                                                      key.inlined_uid, images::jitted_code_collector_t::image_name, "",
                                                      jitted_code_hash});
        }
        else {
            write_image_symbol(samples_directory, image_map, key, entry);
        }
    }
}

void write_symbol_metadata(report_db_directory_t& samples_directory,
                           const db::db_metadata_t& model,
                           const profile::global_symbol_uid_allocator_t& uids,
                           const images::image_map_t& image_map,
                           std::uint64_t jitted_code_hash,
                           const profile::backtrace_column_assignments_t& columns)
{
    write_kernel_symbols(samples_directory, model, uids);
    write_global_symbol_metadata(samples_directory, uids, image_map, jitted_code_hash);
    write_backtrace_metadata(samples_directory, model, columns);
}

// Writes kernel symbols alone, so image symbol uids held by the allocator get no token on this
// path.
void write_spe_symbol_metadata(report_db_directory_t& samples_directory,
                               const db::db_metadata_t& model,
                               const profile::global_symbol_uid_allocator_t& uids)
{
    write_kernel_symbols(samples_directory, model, uids);
}

}
