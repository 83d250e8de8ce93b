/*
 * Computes single Philox blocks through Random123 and reads the system's calendar time.
 */
#include "variates/source.h"

#include <Random123/philox.h>

#include <ctime>

namespace kv {

std::array<uint32_t, 4> Philox4x32_10(const std::array<uint32_t, 4>& counter,
                                      const std::array<uint32_t, 2>& key) {
    // This type defaults to ten rounds; another count would change every seed's stream.
    r123::Philox4x32 rng;
    const r123::Philox4x32::ctr_type c = {{counter[0], counter[1], counter[2], counter[3]}};
    const r123::Philox4x32::key_type k = {{key[0], key[1]}};
    const auto r = rng(c, k);
    return {r[0], r[1], r[2], r[3]};
}

// The cast keeps the time modulo 2^32; a failed read, -1, gives 4294967295.
uint32_t SystemClock::Seconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace kv
