/*
 * Drives the timeline consumer with scripted messages and compares the drawing calls it makes, or
 * the error it ends with, against expected lines. A table of short scripts pins down single
 * behaviours, each on a fresh consumer and renderer. Further tests look at the callbacks' status,
 * at the entities left in the model after a network ends and at the parsing of type names. The
 * last test feeds long random message sequences from fixed seeds and accepts no exception but the
 * codec error.
 */
#include "timeline_script.hpp"

#include "data-source/nevrix/entity_model/entities.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace corvane::ds::nevrix::testing {
namespace {

// One row of the table. The expected lines are the complete output in order, so a surplus drawing
// call fails the row just as a missing one does.
struct script_case_t {
    const char* behaviour;
    std::function<void(timeline_script_t&)> script;
    std::vector<std::string> lines;
};

/// The renderer's lines, then the text of the failure that ended the script, if any.
std::vector<std::string> run(const script_case_t& c)
{
    // A new script for each case, so uids count from 1 again and no entity or waiting name carries
    // over from the case before.
    timeline_script_t script;
    try {
        // Lines recorded before a throw are kept, because the script lives outside the try block.
        // That is how a case can show what was still drawn ahead of a refusal.
        c.script(script);
    }
    catch (const codec_exception_t& e) {
        script.renderer.lines.push_back(std::string("error: ") + e.what());
    }
    catch (const assertion_failure_t& e) {
        // A failed internal check gets its own prefix and so cannot pass for a refusal: no row of
        // the table expects a line that starts with "assertion: ".
        script.renderer.lines.push_back(std::string("assertion: ") + e.what());
    }
    return script.renderer.lines;
}

// The codec error puts the reason in front of a fixed text: "42x" gives "error: 42x: Invalid
// Nevrix timeline data was received", and an empty reason leaves just the colon.
std::string refused(const std::string& reason)
{
    return "error: " + reason + ": Invalid Nevrix timeline data was received";
}

// What a network named net, started at 100 in process 42, draws. The 1 after "top" is the track
// uid from the renderer's counter, not the entity's guid; the two merely coincide here.
const std::vector<std::string> network_drawn = {
    "define_view(42, 100)",
    R"-(define_track(42, 100, top, 1, "net"))-",
};

// The left side is taken by value, so the shared constants can be extended in many cases without
// being changed. It has to stand above two_layers_drawn, which uses it.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Network 1 with layer A (guid 2, workload 3) and layer B (guid 4, workload 5), all drawn.
void two_layers(timeline_script_t& s)
{
    s.network(1, "net", 100);
    s.layer(1, 2, "A", 3, "CpuAcc");
    s.layer(1, 4, "B", 5, "GpuAcc");
}

// Each track names its parent by track uid: workload 3 hangs under 2, which is layer A. In this
// set-up the track uids happen to equal the guids, because the entities are created in that order.
// It is initialised after network_drawn, as it must be, since that is defined earlier in the same
// file.
const std::vector<std::string> two_layers_drawn = network_drawn + std::vector<std::string>{
    R"-(define_track(42, 100, 1, 2, "A"))-",
    R"-(define_track(42, 100, 2, 3, "workload:CpuAcc"))-",
    R"-(define_track(42, 100, 1, 4, "B"))-",
    R"-(define_track(42, 100, 4, 5, "workload:GpuAcc"))-",
};

TEST(timeline_event_consumer, draws_the_model_as_its_messages_arrive)
{
    const std::vector<script_case_t> cases = {
        {"a name before the type names the new entity",
         [](auto& s) {
             // No entity 1 exists yet, so the name waits for the type message that creates it. The
             // result is the same as in the usual order.
             s.name(1, "net");
             s.type(1, "network");
             s.attribute(1, "processId", "42");
             s.start(1, 100);
         },
         network_drawn},
        {"a second type replaces the entity with a fresh one that lost the name",
         [](auto& s) {
             // The process id is sent again because the first one went away with the replaced
             // entity, as did the name "first". The expected track is 2: uid 1 was spent on the
             // first network although that was never drawn.
             s.type(1, "network");
             s.name(1, "first");
             s.attribute(1, "processId", "42");
             s.type(1, "network");
             s.attribute(1, "processId", "42");
             s.start(1, 100);
             s.name(1, "second");
         },
         {"define_view(42, 100)", R"-(define_track(42, 100, top, 2, "second"))-"}},
        {"an entity message forgets the entity, so its name waits for the next one",
         [](auto& s) {
             // The start at 50 meets no entity and is lost, whereas the name is held. The network
             // is therefore drawn at 100, and with track uid 2, since the forgotten one had taken
             // uid 1.
             s.type(1, "network");
             s.entity(1);
             s.name(1, "net");
             s.start(1, 50);
             s.type(1, "network");
             s.attribute(1, "processId", "42");
             s.start(1, 100);
         },
         {"define_view(42, 100)", R"-(define_track(42, 100, top, 2, "net"))-"}},
        {"a network without a name is not drawn by its start and thread, but by an empty name",
         [](auto& s) {
             // The start and the process id are both there, yet nothing is drawn, not even when an
             // unrelated layer appears. The empty name at the end triggers the drawing, and the
             // label falls back to type and guid.
             s.type(1, "network");
             s.attribute(1, "processId", "42");
             s.start(1, 100);
             s.type(2, "layer");
             s.name(1, "");
         },
         {"define_view(42, 100)", R"-(define_track(42, 100, top, 1, "network(1)"))-"}},
        {"an inference's start draws its unnamed network first",
         [](auto& s) {
             // The job line refers to track 1, so that track has to be defined first. The view and
             // the track carry the network's start, 100, and the job the inference's own, 200.
             s.type(1, "network");
             s.attribute(1, "processId", "42");
             s.start(1, 100);
             s.inference(1, 10, 200);
         },
         {"define_view(42, 100)", R"-(define_track(42, 100, top, 1, "network(1)"))-",
          R"-(job_start(42, 200, 1, 1, "inference(10)"))-"}},
        {"a name of blanks only shows the guid",
         [](auto& s) { s.network(17, "   ", 100); },
         {"define_view(42, 100)", R"-(define_track(42, 100, top, 1, "network(17)"))-"}},
        {"a second start of a network is ignored: its layers still start at the first",
         [](auto& s) {
             // The layer is linked after the second start and still gets 100, so the 50 did not
             // overwrite the first value.
             s.network(1, "net", 100);
             s.start(1, 50);
             s.type(2, "layer");
             s.link(1, 2, "child");
         },
         network_drawn + std::vector<std::string>{R"-(define_track(42, 100, 1, 2, "layer(2)"))-"}},
        {"a second start of an inference is refused",
         [](auto& s) {
             // Unlike a network, an inference does not tolerate a repeated start. In the job line
             // that precedes the refusal, the first 1 is the network's track and the second the
             // job uid; the two come from separate counters.
             s.network(1, "net", 100);
             s.inference(1, 10, 200);
             s.start(10, 210);
         },
         network_drawn + std::vector<std::string>{
                             R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                             refused("Invalid start timestamp: multiple start-of-life packets received."),
                         }},
        {"an inference outside any network cannot start",
         [](auto& s) {
             // The start needs a network to draw on, so the link to one has to come before it.
             s.type(10, "inference");
             s.start(10, 200);
         },
         {refused("Invalid start timestamp: inference is not associated with a network.")}},
        {"an execution may end at its start",
         [](auto& s) {
             // The end equals the start at 250 and is accepted. The execution's stop is not drawn
             // when its end arrives but when the inference ends: first the inference's stop, then
             // the layer's job, which depends on the inference, then the link from execution to
             // layer job, and last the execution's stop.
             two_layers(s);
             s.inference(1, 10, 200);
             s.execution(10, 11, 3, 250, 250);
             s.end(10, 500);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 250, 3, 2, "execution(11)"))-",
                                "job_stop(42, 500, 1)",
                                R"-(job(42, 250, 250, 2, 3, "Job of layer:A", [1]))-",
                                "job_dependencies(42, 250, 2, 3)",
                                "job_stop(42, 250, 2)",
                            }},
        {"an execution that ends before its start is refused",
         [](auto& s) {
             // 249 is one below the start of 250, the nearest value that is refused. The start
             // stays drawn, because it was recorded when its own message came.
             two_layers(s);
             s.inference(1, 10, 200);
             s.execution(10, 11, 3, 250, 249);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 250, 3, 2, "execution(11)"))-",
                                refused("Invalid workload end timestamp: workload cannot end before it has started."),
                            }},
        {"an inference that ends before its execution did is refused after its own stop",
         [](auto& s) {
             // The execution is put together by hand so that it gets no end. When the inference
             // ends at 300, its own stop is drawn before the executions are looked at, hence the
             // stop line ahead of the refusal.
             two_layers(s);
             s.inference(1, 10, 200);
             s.type(11, "workload_execution");
             s.link(10, 11, "child");
             s.link(3, 11, "execution_of");
             s.start(11, 250);
             s.end(10, 300);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 250, 3, 2, "execution(11)"))-",
                                "job_stop(42, 300, 1)",
                                refused("!!end_timestamp"),
                            }},
        {"a layer fed by another waits for the inference and for that layer's job",
         [](auto& s) {
             // Layer A feeds layer B. Jobs 1 to 3 go to the inference and the two executions as
             // they start; the layer jobs are numbered only at the inference's end, 4 for A and 5
             // for B. B's list [1, 4] thus names the inference and A's job.
             two_layers(s);
             s.link(2, 4, "connection");
             s.inference(1, 10, 200);
             s.execution(10, 11, 3, 210, 300);
             s.execution(10, 12, 5, 310, 400);
             s.end(10, 500);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 210, 3, 2, "execution(11)"))-",
                                R"-(job_start(42, 310, 5, 3, "execution(12)"))-",
                                "job_stop(42, 500, 1)",
                                R"-(job(42, 210, 300, 2, 4, "Job of layer:A", [1]))-",
                                "job_dependencies(42, 300, 2, 4)",
                                "job_stop(42, 300, 2)",
                                R"-(job(42, 310, 400, 4, 5, "Job of layer:B", [1, 4]))-",
                                "job_dependencies(42, 400, 3, 5)",
                                "job_stop(42, 400, 3)",
                            }},
        {"a layer job spans from the earliest start to the latest end of its executions",
         [](auto& s) {
             // Layer A has two workloads here, 3 and 6, with executions from 210 to 300 and from
             // 205 to 280. Its job takes the smaller start and the larger end, 205 to 300. Both
             // executions are linked to that one job, workload 3's first, although the other one
             // started earlier.
             two_layers(s);
             s.type(6, "workload");
             s.link(2, 6, "child");
             s.inference(1, 10, 200);
             s.execution(10, 12, 6, 205, 280);
             s.execution(10, 11, 3, 210, 300);
             s.end(10, 500);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(define_track(42, 100, 2, 6, "workload:unknown"))-",
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 205, 6, 2, "execution(12)"))-",
                                R"-(job_start(42, 210, 3, 3, "execution(11)"))-",
                                "job_stop(42, 500, 1)",
                                R"-(job(42, 205, 300, 2, 4, "Job of layer:A", [1]))-",
                                "job_dependencies(42, 300, 3, 4)",
                                "job_stop(42, 300, 3)",
                                "job_dependencies(42, 280, 2, 4)",
                                "job_stop(42, 280, 2)",
                            }},
        {"workloads without a name are named by their backend, or unknown for a blank one",
         [](auto& s) {
             // Blanks count as no backend id, so the label reads unknown. The layer has no name
             // either and shows its guid.
             s.network(1, "net", 100);
             s.type(2, "layer");
             s.link(1, 2, "child");
             s.type(3, "workload");
             s.attribute(3, "backendId", "CpuRef");
             s.link(2, 3, "child");
             s.type(4, "workload");
             s.attribute(4, "backendId", "  ");
             s.link(2, 4, "child");
         },
         network_drawn + std::vector<std::string>{
                             R"-(define_track(42, 100, 1, 2, "layer(2)"))-",
                             R"-(define_track(42, 100, 2, 3, "workload:CpuRef"))-",
                             R"-(define_track(42, 100, 2, 4, "workload:unknown"))-",
                         }},
        {"the end of a network removes its entities: later messages about them do nothing",
         [](auto& s) {
             // Each later message would have been refused or drawn something had its entity lived:
             // the inference would have started twice, and workload 3 would have got a second,
             // different backend id. The running inference gets no stop line from the network's
             // end.
             two_layers(s);
             s.inference(1, 10, 200);
             s.end(1, 900);
             s.start(10, 950);
             s.link(2, 3, "child");
             s.attribute(3, "backendId", "Other");
         },
         two_layers_drawn + std::vector<std::string>{R"-(job_start(42, 200, 1, 1, "inference(10)"))-"}},
        {"a process id with a plus sign counts",
         [](auto& s) {
             s.type(1, "network");
             s.name(1, "net");
             s.attribute(1, "processId", "+42");
             s.start(1, 100);
         },
         network_drawn},
        {"a negative process id counts",
         [](auto& s) {
             // The id is read as signed and drawn as an unsigned 32-bit number: -5 becomes
             // 4294967296 - 5 = 4294967291.
             s.type(1, "network");
             s.name(1, "net");
             s.attribute(1, "processId", "-5");
             s.start(1, 100);
         },
         {"define_view(4294967291, 100)", R"-(define_track(4294967291, 100, top, 1, "net"))-"}},
        {"only the first process id counts",
         [](auto& s) {
             // Both ids arrive before anything is drawn, so 42 is kept because it came first. A
             // differing second id is dropped without an error, where a differing second name is
             // refused.
             s.type(1, "network");
             s.name(1, "net");
             s.attribute(1, "processId", "42");
             s.attribute(1, "processId", "43");
             s.start(1, 100);
         },
         network_drawn},
        {"a process id with a trailing letter is refused, even for an unknown entity",
         [](auto& s) { s.attribute(1, "processId", "42x"); },
         {refused("42x")}},
        {"a process id beyond 32 bits is refused", [](auto& s) { s.attribute(1, "processId", "2147483648"); },
         {refused("2147483648")}},
        {"a process id of two signs is refused", [](auto& s) { s.attribute(1, "processId", "+-5"); },
         {refused("+-5")}},
        {"an empty process id is refused", [](auto& s) { s.attribute(1, "processId", ""); }, {refused("")}},
        {"a second name that differs is refused",
         [](auto& s) {
             // Repeating the same name is allowed; the refusal comes from the third name only.
             s.network(1, "net", 100);
             s.name(1, "net");
             s.name(1, "other");
         },
         network_drawn + std::vector<std::string>{refused("this->name.empty() || (this->name == name)")}},
        {"a second backend id that differs is refused",
         [](auto& s) {
             s.type(3, "workload");
             s.attribute(3, "backendId", "CpuRef");
             s.attribute(3, "backendId", "GpuAcc");
         },
         {refused("(this->backend_id.empty()) || (this->backend_id == id)")}},
        {"a backend id for a workload named otherwise is refused",
         [](auto& s) {
             // A backend id also gives the workload its name, so it runs into the check for a
             // second, differing name and not into the one for backend ids.
             s.type(3, "workload");
             s.name(3, "conv");
             s.attribute(3, "backendId", "CpuRef");
         },
         {refused("this->name.empty() || (this->name == name)")}},
        {"a second parent layer is refused while the first lives",
         [](auto& s) {
             // Workload 3 already belongs to layer 2, which still exists, so layer 4 cannot take
             // it.
             two_layers(s);
             s.link(4, 3, "child");
         },
         two_layers_drawn + std::vector<std::string>{refused("(old_parent == nullptr) || (old_parent == layer)")}},
        {"a second network is refused while the first lives",
         [](auto& s) {
             // Network 7 is never drawn but takes track uid 2 when it is created, which is why the
             // layer's track is 3.
             s.network(1, "net", 100);
             s.type(7, "network");
             s.type(2, "layer");
             s.link(1, 2, "child");
             s.link(7, 2, "child");
         },
         network_drawn + std::vector<std::string>{
                             R"-(define_track(42, 100, 1, 3, "layer(2)"))-",
                             refused("(old_nw == nullptr) || (old_nw == network)"),
                         }},
        {"an execution without a workload cannot start",
         [](auto& s) {
             s.type(11, "workload_execution");
             s.start(11, 100);
         },
         {refused("Invalid workload start time: no workload.")}},
        {"an execution's second end is refused",
         [](auto& s) {
             // The helper has already ended the execution at 300, so the 310 is a second end. No
             // stop line appears, as the inference has not ended.
             two_layers(s);
             s.inference(1, 10, 200);
             s.execution(10, 11, 3, 210, 300);
             s.end(11, 310);
         },
         two_layers_drawn + std::vector<std::string>{
                                R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                                R"-(job_start(42, 210, 3, 2, "execution(11)"))-",
                                refused("Invalid workload end timestamp: multiple end-of-life packets received."),
                            }},
        {"an inference that ends before it starts is refused",
         [](auto& s) {
             // 199 is checked against the start of 200 before the stop is drawn, so there is no
             // stop line here, unlike in the case of an unfinished execution.
             s.network(1, "net", 100);
             s.inference(1, 10, 200);
             s.end(10, 199);
         },
         network_drawn + std::vector<std::string>{
                             R"-(job_start(42, 200, 1, 1, "inference(10)"))-",
                             refused("Invalid end timestamp: inference cannot end before it has started."),
                         }},
        {"an attribute naming no label is refused", [](auto& s) { s.relationship(3, 1, 5, 6); },
         {refused("missing label")}},
        {"a life event naming no event is refused", [](auto& s) { s.relationship(1, 1, 5, s.start_class); },
         {refused("missing event")}},
        {"a life event of no event class is refused",
         [](auto& s) {
             // The event is declared so that its lookup succeeds and the missing class 6 is what
             // gets refused.
             s.consumer.on_event({5, 100, 7});
             s.relationship(1, 1, 5, 6);
         },
         {refused("missing event class")}},
        {"an event class named by no label is refused", [](auto& s) { s.consumer.on_event_class({6, 5}); },
         {refused("missing label")}},
        {"a relationship of type 2 is ignored, one above 3 is refused",
         [](auto& s) {
             s.relationship(2, 1, 5, 6);
             s.relationship(4, 1, 5, 6);
         },
         {refused("Invalid RelationshipType")}},
        {"links between entities that do not exist do nothing, unknown links and attributes neither",
         [](auto& s) {
             // The first link comes before either entity exists and is not remembered: layer 2 is
             // created later and still stays undrawn. "gadget" creates no entity, so the last link
             // has no child to attach.
             s.link(1, 2, "child");
             s.network(1, "net", 100);
             s.type(2, "layer");
             s.link(1, 2, "sibling");
             s.attribute(2, "colour", "red");
             s.type(3, "gadget");
             s.link(1, 3, "child");
         },
         network_drawn},
    };
    for (const auto& c : cases) {
        // An expectation that does not abort, so one run reports every failing case by its
        // behaviour text.
        EXPECT_EQ(run(c), c.lines) << c.behaviour;
    }
}

TEST(timeline_event_consumer, every_callback_answers_success)
{
    timeline_script_t s;
    using status = qelt::pipe::ITimelineDecoder::TimelineStatus;
    // The order matters: the relationship and the event class refer to labels 1 and 2 and would be
    // refused without them. The relationship makes entity 10 a network, which the entity message
    // then forgets.
    EXPECT_EQ(s.consumer.on_label({1, "network"}), status::Success);
    EXPECT_EQ(s.consumer.on_label({2, "type"}), status::Success);
    EXPECT_EQ(s.consumer.on_relationship({qelt::pipe::RelationshipType::Attribute, 3, 10, 1, 2}), status::Success);
    EXPECT_EQ(s.consumer.on_event({4, 100, 7}), status::Success);
    EXPECT_EQ(s.consumer.on_entity({10}), status::Success);
    EXPECT_EQ(s.consumer.on_event_class({5, 1}), status::Success);
}

TEST(timeline_event_consumer, the_end_of_a_network_frees_every_entity_of_it)
{
    timeline_script_t s;
    two_layers(s);
    // Two connections that form a ring. If the layers owned each other along them, neither would
    // be freed when the network goes.
    s.link(2, 4, "connection");
    s.link(4, 2, "connection");
    s.inference(1, 10, 200);
    s.execution(10, 11, 3, 210, 300);
    s.type(20, "network");
    // A fresh entity under the guid of a member does not belong to the network.
    s.type(5, "workload");
    // Eight are the networks 1 and 20, layers 2 and 4, workload 3, the fresh workload 5, inference
    // 10 and execution 11. The old workload 5 no longer counts. Only 20 and the fresh 5 are
    // outside network 1, which leaves two after its end.
    ASSERT_EQ(s.consumer.model().entity_count(), 8u);
    s.end(1, 900);
    EXPECT_EQ(s.consumer.model().entity_count(), 2u);
    EXPECT_NE(s.consumer.model().find(5), nullptr);
    EXPECT_NE(s.consumer.model().find(20), nullptr);
}

TEST(timeline_event_consumer, unknown_texts_make_no_entity_type)
{
    using entitymodel::entity_type_t;
    // The match is exact and case-sensitive. Text that fits nothing gives none and is not an
    // error.
    const std::vector<std::pair<const char*, entity_type_t>> cases = {
        {"network", entity_type_t::network},
        {"inference", entity_type_t::inference},
        {"layer", entity_type_t::layer},
        {"workload", entity_type_t::workload},
        {"workload_execution", entity_type_t::workload_execution},
        {"Network", entity_type_t::none},
        {"", entity_type_t::none},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(entitymodel::entity_type_from_text(text), type) << text;
    }
}

TEST(timeline_event_consumer, no_message_sequence_reaches_an_internal_check)
{
    // Inferences as the runtime writes them, then shuffled, dropped, repeated and mixed with
    // stray statements, so that the entities meet every link, attribute and life event in
    // every state: whatever the stream says, only the codec error may come out.
    using statement_t = std::function<void(timeline_script_t&)>;
    // "x" is no entity type, so strays can also send a type that creates nothing.
    const std::array<const char*, 6> types = {"network", "layer", "workload", "inference", "workload_execution", "x"};
    const std::array<const char*, 3> links = {"child", "connection", "execution_of"};
    // Hides the function of the same name for the rest of this test.
    std::size_t refused = 0;
    std::size_t layer_jobs = 0;
    // Fixed seeds make a failure repeatable. Each seed keeps one model for all of its 200
    // inferences, so damage done by strays lasts and later inferences run into it.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        std::mt19937_64 random(seed);
        // Gives 0 to count - 1, so count must not be zero. With it, chance(5) holds for the draws
        // 0 to 4 out of 100.
        const auto pick = [&](std::uint64_t count) { return random() % count; };
        const auto chance = [&](std::uint64_t percent) { return pick(100) < percent; };
        timeline_script_t s;
        for (std::uint64_t inference = 0; inference < 200; ++inference) {
            // The network again whenever a stray statement took its place or ended it; names
            // that strays left waiting for these guids may still refuse it.
            const auto network = s.consumer.model().find(1);
            if (!network || network->type() != entitymodel::entity_type_t::network) {
                // The guids set up here are the ones the plans rely on: network 1, layers 2 and 3,
                // workloads 4 and 5. A refusal on the way leaves the part built so far in the
                // model.
                try {
                    s.network(1, "net", 100);
                    s.layer(1, 2, "A", 4, "Cpu");
                    s.layer(1, 3, "B", 5, "Gpu");
                    s.link(2, 3, "connection");
                }
                catch (const codec_exception_t&) {
                    ++refused;
                }
            }
            // Now and then a guid of the inference before, so that entities collide.
            const std::uint64_t base = 100 + 10 * (chance(10) && inference > 0 ? inference - 1 : inference);
            const std::uint64_t t = 1000 * (inference + 1);
            // The statements capture by value, because they run after the plan is complete, when
            // the variables of the loop below are gone.
            std::vector<statement_t> plan = {
                [=](auto& s) { s.type(base, "inference"); },
                [=](auto& s) { s.link(1, base, "execution_of"); },
                [=](auto& s) { s.start(base, t); },
            };
            // The limit is drawn anew on each pass, not once. The first execution always comes, a
            // second follows in two of three cases and a third in one of three after that, so
            // there are one to three.
            for (std::uint64_t e = 1; e <= 1 + pick(3); ++e) {
                const std::uint64_t workload = 4 + pick(2);
                // Start is at most t + 399 and end at most t + 798, which is before the
                // inference's end at t + 900. An unchanged plan is therefore well formed, and
                // refusals come from the mutations or from leftovers in the model.
                const std::uint64_t start = t + pick(400);
                const std::uint64_t end = start + pick(400);
                plan.push_back([=](auto& s) { s.type(base + e, "workload_execution"); });
                plan.push_back([=](auto& s) { s.link(base, base + e, "child"); });
                plan.push_back([=](auto& s) { s.link(workload, base + e, "execution_of"); });
                plan.push_back([=](auto& s) { s.start(base + e, start); });
                plan.push_back([=](auto& s) { s.end(base + e, end); });
            }
            plan.push_back([=](auto& s) { s.end(base, t + 900); });

            std::vector<statement_t> mutated;
            for (auto& statement : plan) {
                if (chance(5)) {
                    // A dropped statement also skips the repeat and the stray below.
                    continue;
                }
                mutated.push_back(statement);
                if (chance(5)) {
                    mutated.push_back(statement);
                }
                if (chance(5)) {
                    // Aims either at the inference's guids, base to base + 5, or at the network's,
                    // 1 to 6. The two ends are drawn apart, so a link can join the two groups or
                    // tie an entity to itself.
                    const std::uint64_t guid = pick(6) + (chance(50) ? base : 1);
                    const std::uint64_t other = pick(6) + (chance(50) ? base : 1);
                    const char* type = types[pick(types.size())];
                    const char* link = links[pick(links.size())];
                    const std::uint64_t when = t + pick(1000);
                    // All six are built and one is picked. The attribute statement draws its coin
                    // only when it runs. Its copy of chance still refers to the seed's generator,
                    // which outlives the statements.
                    const std::array<statement_t, 6> stray = {
                        [=](auto& s) { s.type(guid, type); },
                        [=](auto& s) { s.entity(guid); },
                        [=](auto& s) { s.link(guid, other, link); },
                        [=](auto& s) { s.start(guid, when); },
                        [=](auto& s) { s.end(guid, when); },
                        [=](auto& s) { s.attribute(guid, chance(50) ? "name" : "backendId", type); },
                    };
                    mutated.push_back(stray[pick(stray.size())]);
                }
            }
            // Swaps neighbours only, but in one pass, so a statement that has just moved back can
            // be moved again and drift several places. Writing i + 1 < size keeps an empty list
            // from wrapping below zero.
            for (std::size_t i = 0; i + 1 < mutated.size(); ++i) {
                if (chance(10)) {
                    std::swap(mutated[i], mutated[i + 1]);
                }
            }
            for (const auto& statement : mutated) {
                // The try surrounds a single statement, so a refusal costs just that one and the
                // rest still runs. An exception of another type leaves the loop and fails the
                // test.
                try {
                    statement(s);
                }
                catch (const codec_exception_t&) {
                    ++refused;
                }
            }
        }
        // The bracket in "job(" keeps job_start and job_stop lines out of the count. It is taken
        // once per seed, as the renderer gathers the lines of all its inferences.
        layer_jobs += static_cast<std::size_t>(std::count_if(s.renderer.lines.begin(), s.renderer.lines.end(),
                                                             [](const std::string& line) { return line.starts_with("job("); }));
    }
    // Refusals and layer jobs must both be common, or the sequence did not exercise the model.
    RecordProperty("refused", static_cast<int>(refused));
    RecordProperty("layer_jobs", static_cast<int>(layer_jobs));
    // With 20 seeds of 200 inferences, 4000 in all, the floor is about one refusal and one layer
    // job for every eight.
    EXPECT_GT(refused, 500u);
    EXPECT_GT(layer_jobs, 500u);
}

}
}
