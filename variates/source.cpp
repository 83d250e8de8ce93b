#include "variates/source.h"

#include <Random123/philox.h>

#include <ctime>

namespace kv {

std::array<uint32_t, 4> PhiloxBlock(uint32_t seed, uint64_t block) {
    r123::Philox4x32 rng;
    r123::Philox4x32::ctr_type c = {
        {static_cast<uint32_t>(block), static_cast<uint32_t>(block >> 32), 0, 0}};
    r123::Philox4x32::key_type k = {{seed, 0}};
    const auto r = rng(c, k);
    return {r[0], r[1], r[2], r[3]};
}

uint32_t SystemClock::Seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace kv
