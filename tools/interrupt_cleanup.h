/*
 * What icvconv undoes when a signal ends it: the progress line is erased
 * and an unfinished temporary output file removed, so that the terminal is
 * left clean and the output file as it was. This holds for every signal
 * whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
 * SIGPIPE, SIGALRM, SIGXFSZ, the user and real-time signals, and the fault
 * signals unless a debugging tool has taken them); only SIGKILL, which no
 * handler sees, may leave a temporary file "FILE.XXXXXX", and no later run
 * trips over one, each taking a fresh name. The handler then lets the
 * signal end the process as it would have, so the caller sees the usual
 * status of a program killed by it.
 */
#ifndef ICVCONV_INTERRUPT_CLEANUP_H
#define ICVCONV_INTERRUPT_CLEANUP_H

#include <csignal>

// Installs the handlers. A signal ignored when the program started, or
// already handled (a sanitizer's fault handler), is left as it is.
void install_interrupt_cleanup();

// The temporary file to remove on an interrupt; null for none. The path
// must stay valid until it is replaced.
void set_interrupt_temp_file(const char *path);

// Whether a progress line is on the terminal, to be erased on an interrupt.
void set_interrupt_progress_shown(bool shown);

// While one of these lives, the signals the cleanup handles wait: for work
// that must not stop halfway, such as copying the text over FILE.
class interrupts_deferred {
public:
    interrupts_deferred();
    ~interrupts_deferred();
    interrupts_deferred(const interrupts_deferred &) = delete;
    interrupts_deferred &operator=(const interrupts_deferred &) = delete;

private:
    sigset_t old_;
};

#endif
