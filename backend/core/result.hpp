#pragma once

#include <expected>
#include <utility>

#include "core/error.hpp"

namespace orvel_backend {

// A std::expected that may not be dropped: an ignored Result is an ignored
// failure, so the compiler warns wherever one is discarded. Callers that mean
// to go on after a failure say so by handling the error.
template <class T>
class [[nodiscard]] Result : public std::expected<T, error::AppError> {
public:
    using Expected = std::expected<T, error::AppError>;
    using Expected::Expected;

    Result() = default;
    Result(const Expected& other) : Expected(other) {}
    Result(Expected&& other) : Expected(std::move(other)) {}
};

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
