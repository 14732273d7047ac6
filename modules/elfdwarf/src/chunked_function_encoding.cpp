/*
 * Groups prepared functions into chunks, encodes them on the calling thread and on borrowed
 * workers, and appends the results to one writer in the order the functions were added. add fills
 * the open chunk, close_chunk queues it and may recruit a worker, and append_oldest passes the
 * front chunk's bytes on. The queue, the chunk states, stop_ and helpers_ are shared under mutex_,
 * while the encoding itself runs unlocked. finish has to follow the last add, because the
 * destructor drops what is still queued.
 */
#include "chunked_function_encoding.hpp"

#include "core/assertion_failure.hpp"

#include <chrono>
#include <utility>

namespace corvane::elfdwarf::detail {

namespace {

/// Also many tiny functions make a chunk, so that a chunk's bookkeeping stays small.
constexpr std::size_t chunk_functions = 1024;

constexpr std::size_t kept_buffers = 4;

/// How long a worker waits for the next chunk before giving itself back.
constexpr std::chrono::milliseconds helper_patience {50};

}

// Whoever moves state from pending to taken under mutex_ is the sole user of the other fields
// until state is done, which is why they can be filled without the lock.
struct chunked_function_encoding_t::chunk_t {
    enum class state_t { pending, taken, done };

    std::vector<prepared_function_t> functions;
    state_t state = state_t::pending;
    std::vector<std::byte> bytes;
    // Carries an exception to the calling thread, which rethrows it once this chunk is the oldest.
    std::exception_ptr failure;
};

/// One thread's encoding state: its disassembler, mapping-symbol positions, line cursor and a
/// writer into memory.
struct chunked_function_encoding_t::encoder_t {
    encoder_t(const function_encoding_settings_t& settings,
              std::unique_ptr<instruction_analysis_context_t> target_of_its_own,
              const instruction_analysis_context_t& target)
        : own_target(std::move(target_of_its_own)),
          mapping_symbols(settings.mapping_symbols),
          line_cursor(settings.line_cursor != nullptr ? *settings.line_cursor : line_cursor_t()),
          writer(false),
          encoding {settings.image, settings.analysis_flag, mapping_symbols, target,
                    settings.line_cursor != nullptr ? &line_cursor : nullptr, settings.default_family, writer, {}, {}}
    {
    }

    // Null in the calling thread's encoder, which works with the caller's target.
    std::unique_ptr<instruction_analysis_context_t> own_target;
    mapping_symbol_table_t mapping_symbols;
    line_cursor_t line_cursor;
    analysis::images::image_metadata_writer_t writer;
    // Initialised from the members above, so it has to stay declared after them.
    function_encoding_t encoding;
};

// The limit on queued chunks follows the executor: with a concurrency of 8 it is 2 * 8 + 2 = 18,
// so the 19th chunk makes close_chunk append one first.
chunked_function_encoding_t::chunked_function_encoding_t(const function_encoding_settings_t& settings,
                                                         const instruction_analysis_context_t& target,
                                                         analysis::images::image_metadata_writer_t& writer,
                                                         spare_workers_t& spare)
    : settings_(settings), writer_(writer), spare_(spare), own_(make_encoder(target)),
      max_waiting_(2 * spare.executor().concurrency() + 2)
{
}

// A worker finishes the chunk in hand but gets no further one once stop_ is set. The lock is
// released before the waiting, since a worker needs mutex_ to end, and the waiting keeps the
// members alive for help.
chunked_function_encoding_t::~chunked_function_encoding_t()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::future<void>& future : futures_) {
        future.wait();
    }
}

std::unique_ptr<chunked_function_encoding_t::encoder_t>
chunked_function_encoding_t::make_encoder(const instruction_analysis_context_t& target) const
{
    return std::make_unique<encoder_t>(settings_, nullptr, target);
}

// The function that reaches the limit still belongs to the chunk: with chunk_code_bytes at 100,
// sizes 60, 30 and 20 make one chunk of 110 bytes.
void chunked_function_encoding_t::add(prepared_function_t function)
{
    if (!open_) {
        open_ = std::make_unique<chunk_t>();
        open_bytes_ = 0;
    }
    open_bytes_ += function.size;
    open_->functions.push_back(std::move(function));
    if (open_bytes_ >= settings_.chunk_code_bytes || open_->functions.size() >= chunk_functions) {
        close_chunk();
    }
}

void chunked_function_encoding_t::finish()
{
    if (open_) {
        close_chunk();
    }
    // The lock covers just the test for emptiness, as append_oldest locks mutex_ itself.
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (chunks_.empty()) {
                return;
            }
        }
        append_oldest();
    }
}

void chunked_function_encoding_t::close_chunk()
{
    std::size_t waiting = 0;
    {
        const std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(open_));
        waiting = chunks_.size();
    }
    changed_.notify_all();
    recruit();
    // This is where the calling thread is slowed to the pace of the encoding: it works off the
    // oldest chunks until the queue is within its limit.
    while (waiting > max_waiting_) {
        append_oldest();
        const std::lock_guard lock(mutex_);
        waiting = chunks_.size();
    }
}

// Adds at most one worker per closed chunk. With one helper running, 2 pending chunks are not
// enough (2 <= 1 + 1), while 3 justify asking for another.
void chunked_function_encoding_t::recruit()
{
    std::unique_lock lock(mutex_);
    std::size_t pending = 0;
    for (const std::unique_ptr<chunk_t>& chunk : chunks_) {
        pending += chunk->state == chunk_t::state_t::pending ? 1 : 0;
    }
    // The calling thread takes one chunk itself.
    if (stop_ || pending <= helpers_ + 1 || !spare_.try_take()) {
        return;
    }
    ++helpers_;
    lock.unlock();
    // Finished futures are dropped here so that the list doesn't grow with every recruitment.
    std::erase_if(futures_, [](const std::future<void>& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    try {
        futures_.push_back(spare_.executor().submit(unused_, [this](cancellation_predicate_t&) { help(); }));
    }
    catch (...) {
        lock.lock();
        --helpers_;
        lock.unlock();
        spare_.give_back();
        throw;
    }
}

// The pointer stays valid without the lock, because the queue holds chunks by unique_ptr and
// removes one only when it is done.
chunked_function_encoding_t::chunk_t* chunked_function_encoding_t::take_pending()
{
    if (stop_) {
        return nullptr;
    }
    for (const std::unique_ptr<chunk_t>& chunk : chunks_) {
        if (chunk->state == chunk_t::state_t::pending) {
            chunk->state = chunk_t::state_t::taken;
            return chunk.get();
        }
    }
    return nullptr;
}

void chunked_function_encoding_t::encode_chunk(encoder_t& encoder, chunk_t& chunk)
{
    // Nothing may escape from here: encode_taken still has to take the lock again and mark the
    // chunk done, or append_oldest would wait for it forever.
    try {
        for (prepared_function_t& function : chunk.functions) {
            encode_function(encoder.encoding, function);
        }
        std::vector<std::byte> next;
        {
            const std::lock_guard lock(mutex_);
            if (!buffers_.empty()) {
                next = std::move(buffers_.back());
                buffers_.pop_back();
            }
        }
        chunk.bytes = encoder.writer.take_fragment(std::move(next));
    }
    catch (...) {
        chunk.failure = std::current_exception();
    }
    // Destroying the functions now leaves a chunk that waits its turn with little more than its
    // encoded bytes.
    chunk.functions = {};
}

bool chunked_function_encoding_t::encode_taken(encoder_t& encoder, chunk_t& chunk, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    encode_chunk(encoder, chunk);
    lock.lock();
    chunk.state = chunk_t::state_t::done;
    if (chunk.failure) {
        // What follows a failure is never appended.
        stop_ = true;
    }
    changed_.notify_all();
    return !chunk.failure;
}

void chunked_function_encoding_t::help()
{
    std::unique_ptr<encoder_t> encoder;
    {
        std::unique_lock lock(mutex_);
        // A kept encoder saves creating a disassembler. Its cursor may have moved on, which fits
        // because chunks are handed out in ascending order.
        if (!idle_.empty()) {
            encoder = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!encoder) {
        try {
            auto target = std::make_unique<instruction_analysis_context_t>();
            target->create(settings_.triple, settings_.features, settings_.log_name);
            // Bound before target is moved from; the object itself stays in place on the heap.
            const instruction_analysis_context_t& own_target = *target;
            encoder = std::make_unique<encoder_t>(settings_, std::move(target), own_target);
        }
        catch (...) {
            // The calling thread encodes what this worker would have.
        }
    }
    std::unique_lock lock(mutex_);
    while (encoder) {
        chunk_t* chunk = take_pending();
        if (chunk == nullptr) {
            // Any notification ends this wait, also one for a finished chunk, so a worker may
            // leave before its patience runs out.
            changed_.wait_for(lock, helper_patience);
            chunk = take_pending();
        }
        if (chunk == nullptr) {
            break;
        }
        if (!encode_taken(*encoder, *chunk, lock)) {
            // Its writer stopped inside a function.
            encoder.reset();
        }
    }
    if (encoder) {
        idle_.push_back(std::move(encoder));
    }
    // Reached without an encoder too, so that recruit's count is always balanced.
    --helpers_;
    changed_.notify_all();
    lock.unlock();
    spare_.give_back();
}

// Runs on the calling thread only, which makes it the sole user of own_ and writer_.
void chunked_function_encoding_t::append_oldest()
{
    std::unique_lock lock(mutex_);
    CORVANE_CHECK(!chunks_.empty());
    chunk_t& oldest = *chunks_.front();
    while (oldest.state != chunk_t::state_t::done) {
        // Every chunk before the first pending one is taken, so the oldest being pending means
        // this thread's chunks so far all lie before it.
        chunk_t* chunk = oldest.state == chunk_t::state_t::pending ? &oldest : take_pending();
        if (chunk == nullptr) {
            changed_.wait(lock);
            continue;
        }
        chunk->state = chunk_t::state_t::taken;
        encode_taken(*own_, *chunk, lock);
    }
    // Taken out of the queue before unlocking, so the bytes can be appended without holding up the
    // workers.
    std::unique_ptr<chunk_t> done = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    // Checked before appending, so nothing of a failed chunk reaches the writer.
    if (done->failure) {
        std::rethrow_exception(done->failure);
    }
    writer_.append_fragment(done->bytes);
    // Fresh buffers would each cost their pages faulted in and zeroed again; a few kept serve
    // the threads taking chunks.
    lock.lock();
    if (buffers_.size() < kept_buffers) {
        buffers_.push_back(std::move(done->bytes));
    }
}

}
