/*
 * The signal handler of icvconv. It only reads two variables set by the
 * program and calls write, unlink, sigaction and raise, which are
 * async-signal-safe.
 */
#include <unistd.h>

#include <initializer_list>

#include "tools/interrupt_cleanup.h"

namespace {

const char *volatile temp_file = nullptr;
volatile sig_atomic_t progress_shown = 0;

// Same sequence as the progress line's own erase.
constexpr char erase_line[] = "\r\033[K";

// Signals whose default action ends the process, but for the real-time
// ones, added below.
constexpr int ending_signals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGPIPE,
    SIGALRM,
    SIGTERM,
    SIGUSR1,
    SIGUSR2,
    SIGXCPU,
    SIGXFSZ,
    SIGVTALRM,
    SIGPROF,
    SIGPOLL,
    SIGSYS,
    SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    // Faults: the handler returns, the faulting instruction runs again
    // under the default action, and the core dump shows where it was.
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGILL,
    SIGSEGV,
};

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&set, sig);
    return set;
}

void on_interrupt(int sig)
{
    if (progress_shown) {
        ssize_t ignored = write(STDERR_FILENO, erase_line, sizeof erase_line - 1);
        (void)ignored;
    }
    if (const char *path = temp_file)
        unlink(path);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Blocked while the handler runs: delivered, with the default action,
    // as it returns.
    raise(sig);
}

void handle(int sig, const struct sigaction &sa)
{
    // A signal ignored when we were started (nohup, a background job of a
    // non-interactive shell) stays ignored; one with a handler keeps it.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))
        return;
    sigaction(sig, &sa, nullptr);
}

} // namespace

void install_interrupt_cleanup()
{
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_mask = handled_set();
    for (int sig : ending_signals)
        handle(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        handle(sig, sa);
}

interrupts_deferred::interrupts_deferred()
{
    const sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, &old_);
}

interrupts_deferred::~interrupts_deferred()
{
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void set_interrupt_temp_file(const char *path)
{
    // The handler must not run while the path changes under it.
    interrupts_deferred deferred;
    temp_file = path;
}

void set_interrupt_progress_shown(bool shown)
{
    progress_shown = shown;
}
