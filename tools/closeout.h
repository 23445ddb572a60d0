/*
 * The close-out of icvconv's standard streams at exit. Output that only
 * reaches the system when a stream is flushed or closed can still fail
 * there (a full disk, an NFS server); a program that exits 0 then has lost
 * output without saying so. Every way out of the program passes here.
 */
#ifndef ICVCONV_CLOSEOUT_H
#define ICVCONV_CLOSEOUT_H

// At exit: flushes and closes standard output, then standard error,
// checking each; a failure on standard output is reported, and either
// failure ends the program with failure_status.
void close_standard_streams_at_exit(int failure_status);

#endif
