#pragma once
// The batch command line that repeats what the panes show.
#include <string>
#include <string_view>

#include "exercises/formstate.h"

namespace kv::qt {

// The text as one word of a POSIX shell: as it stands when it holds only characters no shell
// treats specially, otherwise in single quotes (a quote inside written as '\'').
std::string ShellQuote(std::string_view text);

// PROGRAM [--seed S --k=TEXT --N=TEXT --n=TEXT --M=TEXT [--graph] [--reduce]]
//         [--decimal-separator=C] [--residual-counts=C0,..,C4 --residual-bound=R] COMMAND...
// The help screen alone needs no option.
std::string BatchCommandLine(const RunRecord& run, std::string_view program = "kvarteon-cli");

// The batch command as a shell word that runs when pasted: its bare name when the window runs
// from its installed folder, where the batch command is installed beside it; otherwise the
// absolute path of the one built with this window, while it exists.
std::string BatchProgram(std::string_view window_dir);

}  // namespace kv::qt
