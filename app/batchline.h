#pragma once
// The batch command line that repeats what the panes show: the inverse of the batch command's
// parser for a run record.
#include <string>
#include <string_view>

#include "exercises/formstate.h"

namespace kv {

// The text as one word of a POSIX shell: as it stands when it holds only characters no shell
// treats specially, otherwise in single quotes (a quote inside written as '\'').
std::string ShellQuote(std::string_view text);

// PROGRAM [--seed S --k=TEXT --N=TEXT --n=TEXT --M=TEXT [--graph] [--reduce]]
//         [--decimal-separator=C] [--residual-counts=C0,..,C4 --residual-bound=R] COMMAND...
// The help screen alone needs no option.
std::string BatchCommandLine(const RunRecord& run, std::string_view program = "kvarteon-cli");

}  // namespace kv
