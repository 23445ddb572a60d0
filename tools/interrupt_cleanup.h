/*
 * What icvconv undoes when SIGINT or SIGTERM ends it: the progress line is
 * erased and an unfinished temporary output file removed, so an interrupt
 * leaves the terminal clean and the output file as it was. The handler
 * then lets the signal end the process as it would have, so the caller
 * sees the usual status of a program killed by it.
 */
#ifndef ICVCONV_INTERRUPT_CLEANUP_H
#define ICVCONV_INTERRUPT_CLEANUP_H

// Installs the handlers for SIGINT and SIGTERM.
void install_interrupt_cleanup();

// The temporary file to remove on an interrupt; null for none. The path
// must stay valid until it is replaced.
void set_interrupt_temp_file(const char *path);

// Whether a progress line is on the terminal, to be erased on an interrupt.
void set_interrupt_progress_shown(bool shown);

#endif
