#pragma once
// The batch front end: parses the command line, runs the commands on one TForm1 in order,
// saves what was asked and prints the report. Returns the exit status: 0 when every command
// and save succeeded, 1 when one failed, 2 for a bad command line.
#include <iosfwd>

#include "cli/options.h"

namespace kv {

int RunBatch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             bool err_is_terminal = false);

// Asks the running batch command to stop (Ctrl-C); safe to call from a signal handler.
void RequestBatchCancel();

// The program's end at a cancel, called once the cancel's message is out in place of RunBatch's
// return of 1: the batch command's main ends the process there, without unwinding what the run
// built. None (the default): RunBatch returns.
void SetBatchCancelEnd(void (*end)());

}  // namespace kv
