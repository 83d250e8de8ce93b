#pragma once
// The integer source: Philox4x32-10 keyed by the seed, counter-based.
// Integer p of a stream (p counted from the reseed) is word p & 3 of
// Philox4x32-10(counter = {lo32(p >> 2), hi32(p >> 2), 0, 0}, key = {seed, 0}), shifted right
// by one bit: 31 bits, 0..2147483647. This stream is a promise to users (answer keys made with
// a seed stay valid), so it never changes.
#include <array>
#include <cstdint>

namespace kv {

// Philox4x32-10 of a whole counter and key.
std::array<uint32_t, 4> Philox4x32_10(const std::array<uint32_t, 4>& counter,
                                      const std::array<uint32_t, 2>& key);

// The four 32-bit words of block b (integers 4b .. 4b+3 before the shift).
inline std::array<uint32_t, 4> PhiloxBlock(uint32_t seed, uint64_t block) {
    return Philox4x32_10({static_cast<uint32_t>(block), static_cast<uint32_t>(block >> 32), 0, 0},
                         {seed, 0});
}

class IntSource {
public:
    explicit IntSource(uint32_t seed = 0) { Seed(seed); }

    void Seed(uint32_t seed) {
        seed_ = seed;
        pos_ = 0;
        cached_block_ = ~uint64_t{0};
    }
    uint32_t SeedValue() const { return seed_; }
    // Number of integers drawn since the reseed.
    uint64_t Position() const { return pos_; }
    void Jump(uint64_t position) { pos_ = position; }

    // The next 31-bit integer.
    uint32_t Next() {
        const uint64_t block = pos_ >> 2;
        if (block != cached_block_) {
            words_ = PhiloxBlock(seed_, block);
            cached_block_ = block;
        }
        return words_[pos_++ & 3] >> 1;
    }

    // Integer number p of the stream of `seed`.
    static uint32_t At(uint32_t seed, uint64_t p) { return PhiloxBlock(seed, p >> 2)[p & 3] >> 1; }

private:
    uint32_t seed_ = 0;
    uint64_t pos_ = 0;
    uint64_t cached_block_ = ~uint64_t{0};
    std::array<uint32_t, 4> words_{};
};

// The calendar clock, seconds since 1970-01-01 00:00 UTC as an unsigned 32-bit value.
class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t Seconds() = 0;
};

class SystemClock : public IClock {
public:
    uint32_t Seconds() override;
};

// A clock that always gives the same second (the batch command's --seed, tests).
class FixedClock : public IClock {
public:
    explicit FixedClock(uint32_t s) : s_(s) {}
    uint32_t Seconds() override { return s_; }

private:
    uint32_t s_;
};

}  // namespace kv
