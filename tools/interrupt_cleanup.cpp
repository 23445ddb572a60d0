/*
 * The SIGINT and SIGTERM handler of icvconv. It only reads two variables
 * set by the program and calls write, unlink, sigaction and raise, which
 * are async-signal-safe.
 */
#include "tools/interrupt_cleanup.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace {

const char *volatile temp_file = nullptr;
volatile sig_atomic_t progress_shown = 0;

// Same sequence as the progress line's own erase.
constexpr char erase_line[] = "\r\033[K";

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
    raise(sig);
}

// The handler must not run while the path changes under it.
class signals_blocked {
public:
    signals_blocked()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

void install_interrupt_cleanup()
{
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    for (int sig : {SIGINT, SIGTERM}) {
        // A signal ignored when we were started (nohup, a background job
        // of a non-interactive shell) stays ignored.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}

void set_interrupt_temp_file(const char *path)
{
    signals_blocked blocked;
    temp_file = path;
}

void set_interrupt_progress_shown(bool shown)
{
    progress_shown = shown;
}
