#pragma once
// The batch command's command line: the options, the commands, and the parser that reads them.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "exercises/runinputs.h"

namespace kv {

// The file name of --report, --picture and --png that stands for stdout.
inline constexpr const char* kStdoutName = "-";

struct BatchOptions {
    RunInputs inputs;
    bool quiet = false;
    std::string report_file, picture_file, png_file;
    bool report_utf8 = false;  // --encoding utf-8
    std::string csv_file;
    std::vector<Command> commands;
};

// Parses the command line. Given --help or --version (the version first when both are), prints
// it to `out` and sets *status to 0, whatever else the line holds; on a bad command line prints
// the first problem and where the help is to `err` and sets *status to 2; both give nullopt.
std::optional<BatchOptions> ParseBatch(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err, int* status);

// The first whole character of the C library locale's decimal point; "." when the locale has
// none that can serve.
std::string LocaleSeparator();

}  // namespace kv
