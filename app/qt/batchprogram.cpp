#include "app/qt/batchprogram.h"

#include <filesystem>

#include "app/batchline.h"

namespace kv::qt {

std::string BatchProgram(std::string_view window_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path here = fs::weakly_canonical(fs::path(window_dir), ec);
    const fs::path installed = fs::weakly_canonical(fs::path(KVARTEON_INSTALL_BINDIR), ec);
    if (here == installed) return "kvarteon-cli";
    const fs::path built(KVARTEON_BUILT_CLI);
    if (fs::is_regular_file(built, ec)) return ShellQuote(built.string());
    return "kvarteon-cli";
}

}  // namespace kv::qt
