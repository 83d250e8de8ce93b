// The batch command's option parsing with arbitrary arguments (NUL-separated).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args = {"kvarteon-cli"};
    size_t start = 0;
    while (start <= input.size() && args.size() < 24) {
        const size_t end = input.find('\0', start);
        args.push_back(
            input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    int status = -1;
    const auto parsed =
        kv::ParseBatch(static_cast<int>(argv.size()), argv.data(), out, err, &status);
    if (parsed) {
        if (parsed->commands.empty()) std::abort();
        if (const auto& r = parsed->inputs.residuals) {
            int64_t sum = 0;
            for (const int32_t c : r->counts) {
                if (c < 0) std::abort();
                sum += c;
            }
            if (sum != kv::kExercise4Size || !(r->bound >= kv::kLeastResidualBound)) std::abort();
        }
    } else if (status != 0 && status != 2) {
        std::abort();
    }
    return 0;
}
