#pragma once

#include "elfdwarf/exception.hpp"

#include <llvm/Support/Error.h>

#include <string>
#include <utility>

namespace corvane::elfdwarf {

/// The value of an LLVM Expected, or exception_t with LLVM's text and the given context.
template <typename T>
T unwrap_or_throw(llvm::Expected<T>&& value, const std::string& context)
{
    if (!value) {
        throw exception_t(llvm::toString(value.takeError()), context);
    }
    return std::move(*value);
}

}
