// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

/// @brief Reads a fuzzer's input as a stream of values; past its end every value is zero.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* Data, std::size_t Size) : data_(Data), size_(Size) {}
    bool Empty() const { return pos_ >= size_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[pos_++]; }
    std::int32_t Int16() {
        const auto hi = Byte();
        return static_cast<std::int16_t>((hi << 8) | Byte());
    }
    /// Copies up to Max bytes to To; the count copied.
    std::size_t Take(std::uint8_t* To, std::size_t Max) {
        const std::size_t n = std::min(Max, size_ - std::min(pos_, size_));
        if (n) std::memcpy(To, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
