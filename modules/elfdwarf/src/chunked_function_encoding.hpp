#pragma once

#include "analyse_function_instructions.hpp"

#include "elfdwarf/spare_workers.hpp"

#include "core/cancellation_predicate.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {

/// What every thread encoding an image's functions starts from.
struct function_encoding_settings_t {
    const file_t& image;
    bool analysis_flag = true;
    /// Mapping symbols with every position at the start.
    const mapping_symbol_table_t& mapping_symbols;
    /// Null when line rows are not used; otherwise a cursor that has not moved yet.
    const line_cursor_t* line_cursor = nullptr;
    analysis::images::instruction_family_t default_family = analysis::images::instruction_family_t::none;
    /// What a worker's own disassembler is created from.
    std::string triple;
    std::string features;
    std::string log_name;
    /// A chunk is handed out once its functions have this many code bytes.
    std::uint64_t chunk_code_bytes = 1;
};

/// Encodes an image's prepared functions in chunks, on the calling thread and on workers taken
/// from the spare ones, each with its own disassembler, and appends every chunk to the writer in
/// function order: the file gets exactly the bytes of encoding one function after another.
/// Chunks are taken in ascending order, so each thread still meets its functions in ascending
/// addresses. At most a few chunks per thread wait at once, which bounds the memory.
class chunked_function_encoding_t {
public:
    /// target is the calling thread's disassembler; settings and target outlive the object.
    chunked_function_encoding_t(const function_encoding_settings_t& settings,
                                const instruction_analysis_context_t& target,
                                analysis::images::image_metadata_writer_t& writer,
                                spare_workers_t& spare);
    /// Stops the workers and waits for them.
    ~chunked_function_encoding_t();

    chunked_function_encoding_t(const chunked_function_encoding_t&) = delete;
    chunked_function_encoding_t& operator=(const chunked_function_encoding_t&) = delete;

    /// Queues the function after the ones added before; may encode and append earlier chunks.
    /// Rethrows the failure of the first function whose encoding failed.
    void add(prepared_function_t function);

    /// Encodes and appends everything added; rethrows the failure of the first function whose
    /// encoding failed. After a failure of the caller's own, call it before passing that on, so
    /// that an earlier function's failure comes first as it would one function after another.
    void finish();

private:
    struct chunk_t;
    struct encoder_t;

    void close_chunk();
    void recruit();
    void help();
    /// The first chunk nobody took, now taken; null when there is none. Under mutex_.
    chunk_t* take_pending();
    void encode_chunk(encoder_t& encoder, chunk_t& chunk);
    /// Encodes a chunk taken under the lock, which is let go meanwhile; false when it failed.
    bool encode_taken(encoder_t& encoder, chunk_t& chunk, std::unique_lock<std::mutex>& lock);
    /// Waits for the oldest chunk, encoding later ones meanwhile, and appends it.
    void append_oldest();
    std::unique_ptr<encoder_t> make_encoder(const instruction_analysis_context_t& target) const;

    const function_encoding_settings_t& settings_;
    analysis::images::image_metadata_writer_t& writer_;
    spare_workers_t& spare_;
    std::unique_ptr<encoder_t> own_;
    std::unique_ptr<chunk_t> open_;
    std::uint64_t open_bytes_ = 0;
    std::size_t max_waiting_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    /// Under mutex_: chunks not yet appended, oldest first.
    std::deque<std::unique_ptr<chunk_t>> chunks_;
    bool stop_ = false;
    std::size_t helpers_ = 0;
    /// Under mutex_: encoders of workers that gave themselves back, for the next ones.
    std::vector<std::unique_ptr<encoder_t>> idle_;
    /// Under mutex_: buffers of appended chunks, for the next ones.
    std::vector<std::vector<std::byte>> buffers_;
    cancellation_predicate_t unused_;
    std::vector<std::future<void>> futures_;
};

}
