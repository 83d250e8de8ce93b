#pragma once
// Where a command line copied from the window finds the batch command.
#include <string>
#include <string_view>

namespace kv::qt {

// The batch command as a shell word that runs when pasted: its bare name when the window runs
// from its installed folder, where the batch command is installed beside it; otherwise the
// absolute path of the one built with this window, while it exists.
std::string BatchProgram(std::string_view window_dir);

}  // namespace kv::qt
