#pragma once

#include "core/cancellation_predicate.hpp"
#include "core/executor_task.hpp"

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace corvane {

namespace detail {

/// How a bound argument reaches the function: a reference wrapper as the reference it holds,
/// anything else as the task's own copy, moved out since the task runs once.
template <typename A>
struct bound_parameter {
    using type = std::decay_t<A>&&;
};
template <typename T>
struct bound_parameter<std::reference_wrapper<T>> {
    using type = T&;
};
template <typename A>
using bound_parameter_t = typename bound_parameter<std::decay_t<A>>::type;

template <typename T>
T&& pass_bound(T& stored) noexcept
{
    return std::move(stored);
}
template <typename T>
T& pass_bound(std::reference_wrapper<T>& stored) noexcept
{
    return stored.get();
}

}

/// Runs tasks somewhere; a task's result or exception comes back only through its future.
class executor_interface_t {
public:
    virtual ~executor_interface_t() = default;

    /// Takes ownership of the task and runs it once with the predicate.
    virtual void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) = 0;

    /// How many tasks it runs side by side: 1 when it runs them one after another.
    virtual std::size_t concurrency() const noexcept = 0;

    /// Runs function(predicate, args...) as a task. Arguments are copied into the task (so a
    /// shared pointer keeps its object alive) except std::ref/std::cref ones, which refer to the
    /// caller's object: the caller must wait for the future before that object goes away.
    template <typename F, typename... Args>
    auto submit(cancellation_predicate_t& predicate, F&& function, Args&&... args)
        -> std::future<std::invoke_result_t<F&, cancellation_predicate_t&, detail::bound_parameter_t<Args>...>>
    {
        using result_t = std::invoke_result_t<F&, cancellation_predicate_t&, detail::bound_parameter_t<Args>...>;
        using packaged_t = std::packaged_task<result_t(cancellation_predicate_t&, detail::bound_parameter_t<Args>...)>;

        packaged_t packaged(std::forward<F>(function));
        auto future = packaged.get_future();
        auto closure = [packaged = std::move(packaged),
                        bound = std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)](
                           cancellation_predicate_t& p) mutable {
            std::apply([&](auto&... stored) { packaged(p, detail::pass_bound(stored)...); }, bound);
        };
        dispatch(predicate, std::make_unique<executor_task_impl_t<decltype(closure)>>(std::move(closure)));
        return future;
    }
};

}
