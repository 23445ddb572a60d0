/*
 * Conversion loops specialised at compile time for one pair of encodings,
 * and the generic loop they fall back on. _generic_iconv asks
 * select_fast_path at the start of every call with input; a specialised
 * loop takes the call only when the state needs nothing but plain
 * characters from it, and it hands every unusual character (invalid input,
 * a sequence cut off by the end of the input, too little output room, a
 * one-shot NUL) to generic_iconv_loop, so that what a call does stays
 * exactly what the generic loop does. Engine-internal; nothing here is
 * exported from a module.
 */
#ifndef FAST_PATH_H
#define FAST_PATH_H

#include <stddef.h>

#include "generic_iconv/generic_iconv.h"

/* Same contract as _generic_iconv for a call with input. */
typedef size_t (*fast_iconv_fn)(iconv_state *st, char **inbuf, size_t *inbytesleft,
                                char **outbuf, size_t *outbytesleft);

/* The specialised loop that may run this call on st, or null when the
 * generic loop must. */
fast_iconv_fn select_fast_path(const iconv_state *st);

/* The generic conversion loop (generic_iconv.cpp) for a call with input:
 * st and *inbuf are not null. It calls the encodings only through their
 * descriptors and is the reference for every specialised loop. */
size_t generic_iconv_loop(iconv_state *st, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft);

/* The HZ-GB2312 to UCS-4LE loop itself, for the differential tests: it
 * must only be called on a state for which select_fast_path returns it. */
size_t hz_ucs4le_fast_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft,
                            char **outbuf, size_t *outbytesleft);

#endif
