#include "core/zip/temporary_directory.hpp"

#include "core/assertion_failure.hpp"
#include "core/filesystem/remove_tree.hpp"
#include "core/filesystem/system_temporary_directory.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace corvane::zip {

temporary_directory_t temporary_directory_t::create(std::string_view prefix)
{
    // A name, not a path: the directory must land in the temporary folder.
    const bool plain_name = prefix.find('/') == std::string_view::npos;
    CORVANE_CHECK(plain_name);
    // mkdtemp picks a name nobody else holds and creates the directory with mode 0700 in one
    // step, so no other user can take the name first or look inside.
    const boost::filesystem::path pattern =
        filesystem::system_temporary_directory() / (std::string(prefix) + "XXXXXX");
    std::string buffer = pattern.string();
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Failed to create a temporary directory " + pattern.string());
    }
    return temporary_directory_t(boost::filesystem::path(buffer));
}

temporary_directory_t::temporary_directory_t(boost::filesystem::path created) noexcept : path_(std::move(created)) {}

temporary_directory_t::temporary_directory_t(temporary_directory_t&& other) noexcept : path_(std::move(other.path_))
{
    other.path_.clear();
}

temporary_directory_t& temporary_directory_t::operator=(temporary_directory_t&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

temporary_directory_t::~temporary_directory_t()
{
    remove();
}

void temporary_directory_t::remove() noexcept
{
    if (!path_.empty()) {
        (void)filesystem::remove_tree(path_);
        path_.clear();
    }
}

}
