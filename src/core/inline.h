// Forced inlining of small hot helpers. GCC takes the attribute after a
// lambda's noexcept; clang does not accept it there, and inlines such small
// lambdas on its own.
#pragma once

#if defined(__clang__)
#define PEXAL_LAMBDA_INLINE
#else
#define PEXAL_LAMBDA_INLINE __attribute__((always_inline))
#endif
