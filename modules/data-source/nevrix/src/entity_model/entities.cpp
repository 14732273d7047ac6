/*
 * Checks the inference runtime's objects as names, links and life events reach them, and draws
 * them as nested tracks and jobs. For its track a workload asks its layer for a render context,
 * and a layer its network, so nothing is drawn until the network has a start time and a nonzero
 * process id. Inferences and executions open their jobs when they start. The layer jobs and the
 * stops of the executions follow when the inference ends, which needs the times of those
 * executions to be complete by then.
 */
#include "data-source/nevrix/entity_model/entities.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <algorithm>

namespace corvane::ds::nevrix::entitymodel {
namespace {

/// Content that the timeline cannot hold: the channel reports it and goes on with the next frame.
[[noreturn]] void refuse(const char* text)
{
    throw codec_exception_t(codec_error_t::invalid_nevrix_timeline_data, text);
}

/// An end comes once, and not before the start.
void check_end(const std::optional<std::uint64_t>& start, const std::optional<std::uint64_t>& end,
               std::uint64_t timestamp, const char* twice, const char* too_early)
{
    // The test for a second end comes first, so it is reported as such whatever its time. A
    // missing start gives the too_early text. With a start of 100, an end of 100 passes as a span
    // of zero length and 99 is refused.
    if (end) {
        refuse(twice);
    }
    if (!start || timestamp < *start) {
        refuse(too_early);
    }
}

/// The context of a track under the outer entity's track: valid while the outer one is alive and
/// valid; the first valid call defines the track.
template <class Outer, class Name>
render_context_t nested_context(i_cam_renderer_t& renderer, const std::shared_ptr<Outer>& outer_entity,
                                std::uint32_t uid, bool& track_defined, Name&& name)
{
    if (!outer_entity) {
        return {};
    }
    // Asking the outer entity may define its track first, so the parent uid is known to the
    // renderer before the nested track refers to it.
    const auto outer = outer_entity->render_context();
    if (!outer.valid) {
        return {};
    }
    if (!track_defined) {
        renderer.define_track(outer.tid, outer.timestamp, outer.track_id, uid, name());
        track_defined = true;
    }
    return {true, outer.timestamp, outer.tid, uid};
}

template <class T>
std::shared_ptr<T> as(const std::shared_ptr<entity_t>& entity, entity_type_t type)
{
    return entity && entity->type() == type ? std::static_pointer_cast<T>(entity) : nullptr;
}

}

bool is_visible_text(std::string_view text) noexcept
{
    // Bytes up to 0x20, the space and the control characters before it, count as blank. The cast
    // keeps bytes from 0x80 up, as in UTF-8 text, visible where char is signed.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
}

entity_t::entity_t(i_cam_renderer_t& renderer, std::uint64_t guid, std::string name, std::uint32_t uid)
    : renderer_(renderer), guid_(guid), name_(std::move(name)), uid_(uid)
{
}

entity_t::~entity_t() = default;

void entity_t::set_name(std::string_view text)
{
    // The first non-empty name is final: the same text may come again, a different one is refused.
    // A name of blanks counts as set here, although display_name treats it as absent.
    if (!name_.empty() && name_ != text) {
        refuse("this->name.empty() || (this->name == name)");
    }
    name_ = text;
}

std::string entity_t::display_name(std::string_view kind) const
{
    if (is_visible_text(name_)) {
        return name_;
    }
    std::string text(kind);
    text += '(';
    text += std::to_string(guid_);
    text += ')';
    return text;
}

void entity_network_t::set_name(std::string_view text)
{
    entity_t::set_name(text);
    render_context();
}

void entity_network_t::set_process_id(std::int32_t process_id)
{
    if (tid_ == 0) {
        tid_ = process_id;
    }
    // Without a name the drawing waits, so that the track does not get the fallback name too
    // early. A layer that needs the context sooner still defines the track, because render_context
    // does not test the name.
    if (!name_.empty()) {
        render_context();
    }
}

void entity_network_t::on_start(std::uint64_t timestamp)
{
    if (!start_timestamp_) {
        start_timestamp_ = timestamp;
    }
    if (!name_.empty()) {
        render_context();
    }
}

void entity_network_t::add_child(const std::shared_ptr<entity_t>& child)
{
    if (auto layer = as<entity_layer_t>(child, entity_type_t::layer)) {
        layers_.insert(std::move(layer));
    }
}

render_context_t entity_network_t::render_context()
{
    if (!start_timestamp_ || tid_ == 0) {
        return {};
    }
    const auto tid = static_cast<std::uint32_t>(tid_);
    if (!rendered_) {
        renderer_.define_view(tid, *start_timestamp_);
        renderer_.define_track(tid, *start_timestamp_, top_level_track_uid, uid_, display_name("network"));
        rendered_ = true;
    }
    return {true, *start_timestamp_, tid, uid_};
}

void network_member_t::bind_network(const std::shared_ptr<entity_network_t>& network)
{
    // A member stays with its network while that is alive; the weak reference lets it join another
    // once the old one is gone.
    const auto old_nw = network_.lock();
    if (old_nw != nullptr && old_nw != network) {
        refuse("(old_nw == nullptr) || (old_nw == network)");
    }
    CORVANE_CHECK(network != nullptr);
    if (old_nw != network) {
        network->add_member(guid_);
    }
    network_ = network;
}

void entity_layer_t::add_child(const std::shared_ptr<entity_t>& child)
{
    if (auto workload = as<entity_workload_t>(child, entity_type_t::workload)) {
        // The set tells whether the workload is new to this layer, so a repeated link does not
        // list the layer as owner twice. Otherwise draw() would put the same execution into the
        // layer's job twice.
        if (workloads_.insert(workload).second) {
            workload->owners_.push_back(weak_from_this());
        }
    }
}

void entity_layer_t::set_network(const std::shared_ptr<entity_network_t>& network)
{
    CORVANE_CHECK(network != nullptr);
    bind_network(network);
    render_context();
}

void entity_layer_t::add_connection(const std::shared_ptr<entity_t>& other)
{
    if (auto layer = as<entity_layer_t>(other, entity_type_t::layer)) {
        // The edge is kept on its target: for a link from A to B, B remembers A, because the job
        // of B has to wait for that of A.
        auto& slot = layer->connected_from_[{guid_, static_cast<const void*>(this)}];
        // A layer that died may have left its address to this one: the key then names this layer.
        if (slot.expired()) {
            slot = weak_from_this();
        }
    }
}

std::vector<std::shared_ptr<entity_layer_t>> entity_layer_t::connected_from() const
{
    std::vector<std::shared_ptr<entity_layer_t>> layers;
    for (const auto& [key, weak] : connected_from_) {
        if (auto layer = weak.lock()) {
            layers.push_back(std::move(layer));
        }
    }
    return layers;
}

render_context_t entity_layer_t::render_context()
{
    return nested_context(renderer_, network(), uid_, track_defined_, [this] { return display_name(); });
}

void entity_workload_t::set_backend_id(std::string_view id)
{
    if (!backend_id_.empty() && backend_id_ != id) {
        refuse("(this->backend_id.empty()) || (this->backend_id == id)");
    }
    backend_id_ = id;
    // The id "gpu" gives the name "workload:gpu". It goes through set_name, which refuses it when
    // the workload already has a different name.
    set_name("workload:" + (is_visible_text(backend_id_) ? backend_id_ : std::string("unknown")));
}

void entity_workload_t::set_parent(const std::shared_ptr<entity_t>& parent)
{
    auto layer = as<entity_layer_t>(parent, entity_type_t::layer);
    if (!layer) {
        return;
    }
    // The parent decides where the workload's track hangs, so there is one at a time. It is
    // separate from owners_, which draw() uses to find the layer jobs.
    const auto old_parent = parent_.lock();
    if (old_parent != nullptr && old_parent != layer) {
        refuse("(old_parent == nullptr) || (old_parent == layer)");
    }
    parent_ = layer;
    render_context();
}

render_context_t entity_workload_t::render_context()
{
    return nested_context(renderer_, parent_.lock(), uid_, track_defined_, [this] { return display_name(); });
}

std::string entity_workload_t::display_name() const
{
    if (is_visible_text(name_)) {
        return name_;
    }
    return "workload:" + (is_visible_text(backend_id_) ? backend_id_ : std::string("unknown"));
}

void entity_inference_t::on_start(std::uint64_t timestamp)
{
    if (start_timestamp_) {
        refuse("Invalid start timestamp: multiple start-of-life packets received.");
    }
    const auto nw = network();
    if (!nw) {
        refuse("Invalid start timestamp: inference is not associated with a network.");
    }
    start_timestamp_ = timestamp;
    const auto context = nw->render_context();
    if (context.valid) {
        renderer_.job_start(context.tid, timestamp, context.track_id, uid_, display_name("inference"));
    }
}

void entity_inference_t::on_end(std::uint64_t timestamp)
{
    check_end(start_timestamp_, end_timestamp_, timestamp, "Invalid end timestamp: multiple end-of-life packets received.",
              "Invalid end timestamp: inference cannot end before it has started.");
    const auto nw = network();
    if (!nw) {
        refuse("Inference entity is not associated with a network");
    }
    end_timestamp_ = timestamp;
    const auto context = nw->render_context();
    if (context.valid) {
        draw(*nw, context.tid);
    }
}

void entity_inference_t::add_child(const std::shared_ptr<entity_t>& child)
{
    if (auto execution = as<entity_workload_execution_t>(child, entity_type_t::workload_execution)) {
        executions_.insert(std::move(execution));
    }
}

void entity_inference_t::set_execution_of(const std::shared_ptr<entity_t>& what)
{
    if (auto nw = as<entity_network_t>(what, entity_type_t::network)) {
        set_network(nw);
    }
}

void entity_inference_t::draw(entity_network_t& network, std::uint32_t tid)
{
    renderer_.job_stop(tid, *end_timestamp_, uid_);

    struct layer_job_t {
        std::uint32_t job_uid = 0;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::vector<const entity_workload_execution_t*> executions;
    };
    // The network's layers that ran a workload of this inference, in the network's layer order,
    // found through the workloads so that a large network costs only the layers that ran.
    std::map<std::shared_ptr<entity_layer_t>, layer_job_t, by_guid_t> jobs;
    for (const auto& execution : executions_) {
        if (execution->workload() == nullptr) {
            continue;
        }
        for (const auto& owner : execution->workload()->owners()) {
            auto layer = owner.lock();
            if (layer && network.layers().count(layer) != 0) {
                jobs[layer].executions.push_back(execution.get());
            }
        }
    }
    for (auto& [layer, job] : jobs) {
        bool first = true;
        for (const auto* execution : job.executions) {
            // Both times are required here, so an execution that is still running when its
            // inference ends makes the content invalid.
            if (!execution->start_timestamp()) {
                refuse("!!start_timestamp");
            }
            if (!execution->end_timestamp()) {
                refuse("!!end_timestamp");
            }
            const std::uint64_t start = *execution->start_timestamp();
            const std::uint64_t end = *execution->end_timestamp();
            // The layer job spans from the earliest start to the latest end: executions of 10 to
            // 20 and 15 to 40 give 10 to 40. The flag keeps the initial zero out of the minimum.
            job.start = first ? start : std::min(job.start, start);
            job.end = first ? end : std::max(job.end, end);
            first = false;
        }
        // All uids are handed out before the first layer job is drawn, because a layer may depend
        // on one that comes later in the map.
        job.job_uid = renderer_.next_job_uid();
    }

    for (const auto& [layer, job] : jobs) {
        // A layer job waits for the inference and for those connected layers that ran too. If A
        // feeds B and both ran, B gets the inference's uid and A's job uid; if A did not run, only
        // the inference's.
        std::vector<std::uint32_t> dependencies{uid_};
        for (const auto& from : layer->connected_from()) {
            const auto it = jobs.find(from);
            if (it != jobs.end()) {
                dependencies.push_back(it->second.job_uid);
            }
        }
        renderer_.job(tid, job.start, job.end, layer->uid(), job.job_uid, "Job of layer:" + layer->display_name(),
                      std::move(dependencies));
        for (const auto* execution : job.executions) {
            const auto context = execution->workload()->render_context();
            if (context.valid) {
                const std::uint64_t end = *execution->end_timestamp();
                // The execution's job is tied to its layer job and stopped only here, since the
                // layer job had no uid when the execution ended. The stop still carries the
                // execution's own end time.
                renderer_.job_dependencies(context.tid, end, execution->uid(), job.job_uid);
                renderer_.job_stop(context.tid, end, execution->uid());
            }
        }
    }
}

void entity_workload_execution_t::on_start(std::uint64_t timestamp)
{
    if (start_timestamp_) {
        refuse("Invalid workload start timestamp: multiple start-of-life packets received.");
    }
    if (!workload_) {
        refuse("Invalid workload start time: no workload.");
    }
    start_timestamp_ = timestamp;
    const auto context = workload_->render_context();
    if (context.valid) {
        renderer_.job_start(context.tid, timestamp, context.track_id, uid_, display_name("execution"));
    }
}

void entity_workload_execution_t::on_end(std::uint64_t timestamp)
{
    check_end(start_timestamp_, end_timestamp_, timestamp,
              "Invalid workload end timestamp: multiple end-of-life packets received.",
              "Invalid workload end timestamp: workload cannot end before it has started.");
    // Only recorded here; the inference's draw() stops the job.
    end_timestamp_ = timestamp;
}

void entity_workload_execution_t::set_execution_of(const std::shared_ptr<entity_t>& what)
{
    if (auto workload = as<entity_workload_t>(what, entity_type_t::workload)) {
        workload_ = std::move(workload);
    }
}

}
