/* pexal: synthetic camera images of finite-element meshes.
 *
 * The C interface of libpexal.so. Every function but pexalGetLastError,
 * pexalCoverageToFovScale and pexalFovScaleToCoverage returns 0 on success and
 * 1 on failure; the failure's name is then read with pexalGetLastError. */
#ifndef PEXAL_PEXAL_H
#define PEXAL_PEXAL_H

#include <stdint.h>

#if defined(_WIN32)
#define PEXAL_API __declspec(dllexport)
#else
#define PEXAL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the name of the last error into buffer (at most buffer_len - 1
 * characters and a terminating zero) and returns the number of characters
 * copied; 0 for a null buffer or a zero length. */
PEXAL_API uint32_t pexalGetLastError(char* buffer, uint32_t buffer_len);

#ifdef __cplusplus
}
#endif

#endif /* PEXAL_PEXAL_H */
