#pragma once

#include <sys/resource.h>

#include <csignal>

namespace corvane::test {

/// Files of this process cannot grow beyond the limit while the object lives: writes past it fail
/// with EFBIG, as on a full disk (the signal that would end the process is ignored meanwhile).
class file_size_limit_t {
public:
    explicit file_size_limit_t(rlim_t bytes) : previous_signal_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit_t()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    file_size_limit_t(const file_size_limit_t&) = delete;
    file_size_limit_t& operator=(const file_size_limit_t&) = delete;

private:
    void (*previous_signal_)(int);
    rlimit previous_ {};
};

}
