#pragma once

#include "core/cancellation_predicate.hpp"

#include <utility>

namespace corvane {

/// One unit of work, run at most once and then destroyed by whoever runs it.
class executor_task_t {
public:
    virtual ~executor_task_t() = default;
    virtual void run(cancellation_predicate_t& predicate) = 0;
};

/// A task made of any callable taking the predicate.
template <typename F>
class executor_task_impl_t final : public executor_task_t {
public:
    explicit executor_task_impl_t(F function) : function_(std::move(function)) {}

    void run(cancellation_predicate_t& predicate) override { function_(predicate); }

private:
    F function_;
};

}
