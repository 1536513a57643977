#pragma once

#include <expected>
#include <utility>

#include "core/error.hpp"

namespace orvel_backend {

template <class T>
using Result = std::expected<T, error::AppError>;

// Unwraps a Result, or returns its error from the enclosing function (which
// must itself return a Result). Uses a statement expression, a GNU extension
// that both g++ and clang accept.
#define TRY(expression)                                                   \
    ({                                                                    \
        auto&& try_result_ = (expression);                                \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                   \
    })

}  // namespace orvel_backend
