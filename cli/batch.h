#pragma once
// The batch front end: parses the command line, runs the commands on one TForm1 in order,
// saves what was asked and prints the report. Returns the exit status: 0 when every command
// and save succeeded, 1 when one failed, 2 for a bad command line.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/form1.h"

namespace kv {

struct BatchOptions {
    std::string k = "11", N = "12", n = "23", M = "22";
    bool graph = false, reduce = false, quiet = false;
    std::optional<uint32_t> seed;
    std::optional<std::string> separator;
    std::optional<std::vector<int32_t>> residual_counts;  // five counts, with residual_bound
    std::optional<double> residual_bound;
    std::string report_file, picture_file, png_file;
    std::vector<Command> commands;
};

// Parses the command line. On --help or --version prints to `out` and sets *status to 0; on a
// bad command line prints the reason and the usage to `err` and sets *status to 2; both give
// nullopt.
std::optional<BatchOptions> ParseBatch(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err, int* status);

int RunBatch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             bool err_is_terminal = false);

// Asks the running batch command to stop (Ctrl-C); safe to call from a signal handler.
void RequestBatchCancel();

}  // namespace kv
