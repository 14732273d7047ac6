/*
 * Encodes one metadata token into room reserved from the directory's chunk stream, then records
 * its kind and the size of the remaining span.
 */
#include "analysis/report/write_metadata_token.hpp"

namespace corvane::analysis::report {

void write_metadata_token(report_db_directory_t& directory, const metadata_token_value_t& token)
{
    const std::span<std::byte> buffer = directory.chunk_stream().allocate(metadata_token_bound(token));
    const std::span<std::byte> rest = encode_metadata_token(buffer, token);
    directory.write_record_reference(static_cast<std::uint8_t>(token_kind(token)), rest.size());
}

}
