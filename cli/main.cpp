#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/batch.h"
#include "variates/pool.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

// The emulated file system calls every standard stream a terminal; node knows which is one.
EM_JS(int, StderrIsTerminal, (), { return require('tty').isatty(2) ? 1 : 0; });
#else
static int StderrIsTerminal() { return isatty(STDERR_FILENO); }
#endif

namespace {

// The signal that stopped the run, 0 while none has.
volatile std::sig_atomic_t g_stopped_by = 0;

extern "C" void OnStop(int signal) {
    if (g_stopped_by == 0) g_stopped_by = signal;
    kv::RequestBatchCancel();
    // Nothing after a stop needs the workers: each ends as soon as it is out of its part.
    kv::Pool::Disband();
}

// After a stop signal: the workers that may still run end with the process, sooner where they
// are moved than where they wait behind other programs. SIGTERM and SIGHUP end the program by
// that signal once it has cleaned up, so that its parent sees why (a shell's status 128 + the
// signal); Ctrl-C ends it with status 1.
[[noreturn]] void EndStopped(int status) {
    kv::Pool::Get().EndWorkers();
    std::cout.flush();
    const int stopped_by = g_stopped_by;
    if (stopped_by == SIGTERM || stopped_by == SIGHUP) {
        std::signal(stopped_by, SIG_DFL);
        std::raise(stopped_by);
    }
    _exit(status);
}

// A cancelled run, its message out: what was written to stdout goes out and the process ends
// there. Unwinding the run would free what it built while the workers' threads still share the
// memory, and memory handed back to the system then interrupts every core they ran on.
[[noreturn]] void EndCancelled() { EndStopped(1); }

// Ctrl-C, SIGTERM and SIGHUP stop the run as the window's "Отмена" does: the command ends with
// the cancel's message and nothing is saved. A second one of the same signal ends the program at
// once. Not restarted: a write that waits for a reader returns, and the cancel is seen. A signal
// that was ignored when the program started (a background job of a script, nohup) stays ignored.
void CatchStops() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction stop {};
        stop.sa_handler = OnStop;
        stop.sa_flags = SA_RESETHAND;
        sigemptyset(&stop.sa_mask);
        sigaction(signal, &stop, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator's arenas: by default one for each thread that allocates, up to eight a core,
    // each reserving 64 MiB of address space that a limit of it (`ulimit -v`) counts, though the
    // workers allocate little. One arena for the workers beside the main one.
#if defined(M_ARENA_MAX)
    mallopt(M_ARENA_MAX, 2);
#endif
    CatchStops();
    // A file-size limit then fails the write ("Stream write error") instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that goes away (`| head`) ends the program quietly, as it does other commands,
    // even when the parent left SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_DFL);
    std::ios::sync_with_stdio(false);
    kv::SetBatchCancelEnd(EndCancelled);
    const int status = kv::RunBatch(argc, argv, std::cout, std::cerr, StderrIsTerminal() != 0);
    // A stop that came after the run's last look at the cancel: the run has ended as usual.
    if (g_stopped_by != 0) EndStopped(status);
    return status;
}
