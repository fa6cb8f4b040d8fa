// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/// @brief Stretches a bound on how soon something happens by how much slower the sanitizer
/// builds run the same steps. Only for the few checks that time a promptness; a wait is bounded
/// by its own deadline instead. The plain build keeps the bound as it is, so it still catches a
/// delay the bound is there for.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

template <class Duration> constexpr Duration Promptly(Duration Bound) {
    return Bound * kSanitizerSlowdown;
}
