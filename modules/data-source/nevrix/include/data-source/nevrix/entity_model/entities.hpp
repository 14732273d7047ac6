#pragma once

#include "data-source/nevrix/entity_model/entity_model.hpp"
#include "data-source/nevrix/i_cam_renderer.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::ds::nevrix::entitymodel {

class entity_network_t;
class entity_layer_t;
class entity_workload_t;
class entity_workload_execution_t;

/// Where an entity's track lies once its network can be drawn: the network's start and thread.
struct render_context_t {
    bool valid = false;
    std::uint64_t timestamp = 0;
    std::uint32_t tid = 0;
    std::uint32_t track_id = 0;
};

/// Orders entities by guid, then by address, so that every set walks in the same order in both
/// passes whatever the allocator does with guids that repeat.
struct by_guid_t {
    template <class T>
    bool operator()(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const noexcept
    {
        const std::uint64_t ga = a ? a->guid() : 0;
        const std::uint64_t gb = b ? b->guid() : 0;
        return ga != gb ? ga < gb : std::less<const T*>()(a.get(), b.get());
    }
};

template <class T>
using entity_set_t = std::set<std::shared_ptr<T>, by_guid_t>;

/// One object of the inference runtime. The operations that a class does not override ignore
/// their input: a link or attribute that makes no sense for the class is dropped.
class entity_t {
public:
    entity_t(i_cam_renderer_t& renderer, std::uint64_t guid, std::string name, std::uint32_t uid);
    virtual ~entity_t();
    entity_t(const entity_t&) = delete;
    entity_t& operator=(const entity_t&) = delete;

    virtual entity_type_t type() const noexcept = 0;
    /// The network this entity belongs to while that network is alive; a network is its own.
    virtual std::shared_ptr<entity_network_t> network() { return nullptr; }
    /// A second name that differs from the first is refused.
    virtual void set_name(std::string_view text);
    virtual void set_backend_id(std::string_view) {}
    virtual void set_process_id(std::int32_t) {}
    virtual void on_start(std::uint64_t) {}
    virtual void on_end(std::uint64_t) {}
    virtual void add_child(const std::shared_ptr<entity_t>&) {}
    virtual void set_parent(const std::shared_ptr<entity_t>&) {}
    virtual void set_network(const std::shared_ptr<entity_network_t>&) {}
    virtual void add_connection(const std::shared_ptr<entity_t>&) {}
    virtual void set_execution_of(const std::shared_ptr<entity_t>&) {}

    std::uint64_t guid() const noexcept { return guid_; }
    std::uint32_t uid() const noexcept { return uid_; }

protected:
    /// The name, or "kind(guid)" when the name holds nothing above a blank.
    std::string display_name(std::string_view kind) const;

    i_cam_renderer_t& renderer_;
    std::uint64_t guid_;
    std::string name_;
    /// The track or job uid that the renderer handed out at creation.
    std::uint32_t uid_;
};

/// Whether the text holds any byte above a blank, so that it can stand as a track or job name.
bool is_visible_text(std::string_view text) noexcept;

/// A network: the top track of its layers and the track of its inferences' jobs.
class entity_network_t final : public entity_t, public std::enable_shared_from_this<entity_network_t> {
public:
    using entity_t::entity_t;

    entity_type_t type() const noexcept override { return entity_type_t::network; }
    std::shared_ptr<entity_network_t> network() override { return shared_from_this(); }
    void set_name(std::string_view text) override;
    /// Only the first non-zero process id counts.
    void set_process_id(std::int32_t process_id) override;
    /// Only the first start counts; later ones are ignored.
    void on_start(std::uint64_t timestamp) override;
    void add_child(const std::shared_ptr<entity_t>& child) override;

    /// Valid once the start and the thread are known; the first valid call draws the view and
    /// the network's track.
    render_context_t render_context();
    const entity_set_t<entity_layer_t>& layers() const noexcept { return layers_; }
    /// The guids of the entities that joined this network, so that its end need not walk the
    /// whole model.
    const std::vector<std::uint64_t>& member_guids() const noexcept { return member_guids_; }
    void add_member(std::uint64_t guid) { member_guids_.push_back(guid); }

private:
    entity_set_t<entity_layer_t> layers_;
    std::vector<std::uint64_t> member_guids_;
    std::optional<std::uint64_t> start_timestamp_;
    std::int32_t tid_ = 0;
    bool rendered_ = false;
};

/// The link of an entity to its network, held weakly so that the network's end frees it.
class network_member_t : public entity_t {
public:
    using entity_t::entity_t;

    std::shared_ptr<entity_network_t> network() override { return network_.lock(); }
    void set_network(const std::shared_ptr<entity_network_t>& network) override { bind_network(network); }

protected:
    /// Refuses a second network while the first is alive.
    void bind_network(const std::shared_ptr<entity_network_t>& network);

private:
    std::weak_ptr<entity_network_t> network_;
};

/// A layer of a network, with its workloads and the layers whose output it takes.
class entity_layer_t final : public network_member_t, public std::enable_shared_from_this<entity_layer_t> {
public:
    using network_member_t::network_member_t;

    entity_type_t type() const noexcept override { return entity_type_t::layer; }
    void add_child(const std::shared_ptr<entity_t>& child) override;
    void set_network(const std::shared_ptr<entity_network_t>& network) override;
    /// This layer feeds the other: the other then waits for this layer's jobs.
    void add_connection(const std::shared_ptr<entity_t>& other) override;

    /// Valid while the network is alive and valid; the first valid call draws the layer's track.
    render_context_t render_context();
    const entity_set_t<entity_workload_t>& workloads() const noexcept { return workloads_; }
    /// The layers connected to this one that are still alive, in set order.
    std::vector<std::shared_ptr<entity_layer_t>> connected_from() const;
    std::string display_name() const { return entity_t::display_name("layer"); }

private:
    entity_set_t<entity_workload_t> workloads_;
    /// Held weakly, by the key the set order needs: layers that connect to each other would
    /// otherwise keep each other alive after their network ended.
    std::map<std::pair<std::uint64_t, const void*>, std::weak_ptr<entity_layer_t>> connected_from_;
    bool track_defined_ = false;
};

/// One layer's work on one backend.
class entity_workload_t final : public network_member_t {
public:
    using network_member_t::network_member_t;

    entity_type_t type() const noexcept override { return entity_type_t::workload; }
    /// A second backend id that differs is refused; the id names a workload without a name.
    void set_backend_id(std::string_view id) override;
    /// A second parent layer that differs is refused while the first is alive.
    void set_parent(const std::shared_ptr<entity_t>& parent) override;

    /// Valid while the parent layer is alive and valid; the first valid call draws the track.
    render_context_t render_context();
    /// The layers whose workloads hold this one, alive or not, in the order they took it.
    const std::vector<std::weak_ptr<entity_layer_t>>& owners() const noexcept { return owners_; }

private:
    friend class entity_layer_t;

    std::string display_name() const;

    std::weak_ptr<entity_layer_t> parent_;
    /// Lets an ended inference find the layers of its executions without walking every layer.
    std::vector<std::weak_ptr<entity_layer_t>> owners_;
    std::string backend_id_;
    bool track_defined_ = false;
};

/// One run of a network: a job on the network's track, and one job per layer it ran when it ends.
class entity_inference_t final : public network_member_t {
public:
    using network_member_t::network_member_t;

    entity_type_t type() const noexcept override { return entity_type_t::inference; }
    void on_start(std::uint64_t timestamp) override;
    void on_end(std::uint64_t timestamp) override;
    void add_child(const std::shared_ptr<entity_t>& child) override;
    /// An inference is a run of a network.
    void set_execution_of(const std::shared_ptr<entity_t>& what) override;

private:
    /// The job stop of the inference, then the layers' jobs with their executions.
    void draw(entity_network_t& network, std::uint32_t tid);

    entity_set_t<entity_workload_execution_t> executions_;
    std::optional<std::uint64_t> start_timestamp_;
    std::optional<std::uint64_t> end_timestamp_;
};

/// One run of a workload within an inference: a job on the workload's track.
class entity_workload_execution_t final : public network_member_t {
public:
    using network_member_t::network_member_t;

    entity_type_t type() const noexcept override { return entity_type_t::workload_execution; }
    void on_start(std::uint64_t timestamp) override;
    /// The end is kept until the inference ends and draws its layers.
    void on_end(std::uint64_t timestamp) override;
    /// An execution runs a workload; a later workload replaces the earlier one.
    void set_execution_of(const std::shared_ptr<entity_t>& what) override;

    const std::shared_ptr<entity_workload_t>& workload() const noexcept { return workload_; }
    const std::optional<std::uint64_t>& start_timestamp() const noexcept { return start_timestamp_; }
    const std::optional<std::uint64_t>& end_timestamp() const noexcept { return end_timestamp_; }

private:
    std::shared_ptr<entity_workload_t> workload_;
    std::optional<std::uint64_t> start_timestamp_;
    std::optional<std::uint64_t> end_timestamp_;
};

}
