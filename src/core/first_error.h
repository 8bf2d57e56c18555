// FirstErrorSlot: keeps the first error of parallel work; later failures are
// dropped. Readers see either 0 or the first stored code.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/error.h"

namespace pexal {

class FirstErrorSlot {
  public:
    // Stores code when the slot is still empty; returns true when it did.
    bool store(ErrorCode code) noexcept {
        if (code == ErrorCode::Ok) return false;
        std::uint16_t expected = 0;
        return code_.compare_exchange_strong(expected, static_cast<std::uint16_t>(code),
                                             std::memory_order_acq_rel, std::memory_order_acquire);
    }
    ErrorCode load() const noexcept {
        return static_cast<ErrorCode>(code_.load(std::memory_order_acquire));
    }
    bool failed() const noexcept { return code_.load(std::memory_order_acquire) != 0; }
    void clear() noexcept { code_.store(0, std::memory_order_release); }

  private:
    std::atomic<std::uint16_t> code_{0};
};

}  // namespace pexal
