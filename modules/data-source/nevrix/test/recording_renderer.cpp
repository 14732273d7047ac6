/*
 * Turns each drawing call into one line of text, so that a test can compare a whole sequence of
 * calls with plain strings. The overrides format their arguments in parameter order and pass the
 * line to one private function, which counts it and, while recording is on, stores it. Lines stay
 * in call order and are not cleared here.
 */
#include "recording_renderer.hpp"

namespace corvane::ds::nevrix::testing {
namespace {

// The top level is written as a word, so expected lines do not depend on the constant's value.
std::string parent_text(std::uint32_t parent)
{
    return parent == top_level_track_uid ? "top" : std::to_string(parent);
}

std::string quoted(std::string_view text)
{
    // Quotes inside the text are not escaped, and an empty name shows as a bare pair of quotes.
    return "\"" + std::string(text) + "\"";
}

}

void recording_renderer_t::record(std::string line)
{
    // Counted before the switch is looked at, so the count includes lines that are dropped. The
    // text is already built by then in either case.
    ++calls;
    if (recording) {
        lines.push_back(std::move(line));
    }
}

void recording_renderer_t::define_view(std::uint32_t tid, std::uint64_t timestamp)
{
    record("define_view(" + std::to_string(tid) + ", " + std::to_string(timestamp) + ")");
}

void recording_renderer_t::define_track(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t parent_track_uid,
                                        std::uint32_t track_uid, std::string_view name)
{
    record("define_track(" + std::to_string(tid) + ", " + std::to_string(timestamp) + ", " +
                    parent_text(parent_track_uid) + ", " + std::to_string(track_uid) + ", " + quoted(name) + ")");
}

void recording_renderer_t::job_start(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t track_uid,
                                     std::uint32_t job_uid, std::string_view name)
{
    record("job_start(" + std::to_string(tid) + ", " + std::to_string(timestamp) + ", " +
                    std::to_string(track_uid) + ", " + std::to_string(job_uid) + ", " + quoted(name) + ")");
}

void recording_renderer_t::job_stop(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid)
{
    record("job_stop(" + std::to_string(tid) + ", " + std::to_string(timestamp) + ", " +
                    std::to_string(job_uid) + ")");
}

void recording_renderer_t::job_dependencies(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid,
                                            std::uint32_t dependency_job_uid)
{
    record("job_dependencies(" + std::to_string(tid) + ", " + std::to_string(timestamp) + ", " +
                    std::to_string(job_uid) + ", " + std::to_string(dependency_job_uid) + ")");
}

void recording_renderer_t::job(std::uint32_t tid, std::uint64_t start, std::uint64_t end, std::uint32_t track_uid,
                               std::uint32_t job_uid, std::string name, std::vector<std::uint32_t> dependencies)
{
    std::string list;
    for (const auto uid : dependencies) {
        // The separator goes in front of every uid but the first: 1 and 4 give "1, 4", and no
        // dependencies leave the brackets empty.
        list += (list.empty() ? "" : ", ") + std::to_string(uid);
    }
    record("job(" + std::to_string(tid) + ", " + std::to_string(start) + ", " + std::to_string(end) + ", " +
                    std::to_string(track_uid) + ", " + std::to_string(job_uid) + ", " + quoted(name) + ", [" + list +
                    "])");
}

}
