#pragma once
// Runs the batch front end in-process, as the command line `kvarteon-cli ARGS...` would.
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"

namespace kv::test {

struct BatchResult {
    int status;
    std::string out, err;
};

inline BatchResult Batch(std::vector<std::string> args) {
    args.insert(args.begin(), "kvarteon-cli");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = RunBatch(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

}  // namespace kv::test
