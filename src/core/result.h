// Result<T>: a value together with the error code of the operation that made
// it. The value is meaningful only when the code is Ok.
#pragma once

#include <utility>

#include "core/error.h"

namespace pexal {

template <class T>
struct [[nodiscard]] Result {
    T value{};
    ErrorCode code = ErrorCode::Ok;

    Result() = default;
    Result(T v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
    Result(ErrorCode c) : code(c) {}      // NOLINT(google-explicit-constructor)

    bool ok() const noexcept { return code == ErrorCode::Ok; }
    explicit operator bool() const noexcept { return ok(); }
};

// Early return of a failing code: PEXAL_TRY(someCall());
#define PEXAL_TRY(expr)                                                        \
    do {                                                                       \
        const ::pexal::ErrorCode pexal_try_code_ = (expr);                     \
        if (pexal_try_code_ != ::pexal::ErrorCode::Ok) return pexal_try_code_; \
    } while (0)

}  // namespace pexal
