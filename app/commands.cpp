#include "app/commands.h"

#include <cassert>

namespace kv {

const CommandEntry& EntryOf(Command c) {
    for (const CommandEntry& e : kCommands)
        if (e.command == c) return e;
    assert(false && "every command has a row");
    return kCommands[0];
}

std::optional<Command> CommandOfBatchName(std::string_view name) {
    for (const CommandEntry& e : kCommands)
        if (name == e.batch_name) return e.command;
    return std::nullopt;
}

}  // namespace kv
