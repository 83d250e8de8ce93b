#pragma once
// The batch command line that repeats a reseeding command exactly.
#include <string>
#include <string_view>

#include "exercises/form.h"

namespace kv::qt {

// The text as one word of a POSIX shell: as it stands when it holds only characters no shell
// treats specially, otherwise in single quotes (a quote inside written as '\'').
std::string ShellQuote(std::string_view text);

// kvarteon-cli --seed S --k=TEXT --N=TEXT --n=TEXT --M=TEXT [--graph] [--reduce]
//              --decimal-separator=C COMMAND
std::string BatchCommandLine(const RunRecord& run);

}  // namespace kv::qt
