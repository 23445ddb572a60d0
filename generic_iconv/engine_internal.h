/*
 * The engine's routines behind _generic_iconv, shared between its source
 * files and visible to the tests that link the engine directly. None of them
 * is exported from a module.
 */
#ifndef ENGINE_INTERNAL_H
#define ENGINE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "generic_iconv/generic_iconv.h"

/* The work buffer of one cycle, in codes: what one character writes. */
#define ICV_WORK_CODES 128
/* The UCS-4 buffer of one cycle, in code points. */
#define ICV_UCS4_CODES 8
/* Codes one byte becomes as a hex escape: four prefix codes and two digits. */
#define ICV_HEX_ESCAPE_CODES 6
/* Most input bytes whose hex escapes fit the work buffer. */
#define ICV_MAX_HEX_BYTES (ICV_WORK_CODES / ICV_HEX_ESCAPE_CODES)
/* The last bytes of an overlong read that are written as escapes: a multiple
 * of 4, so that for sequences of 1, 2 or 4 bytes (shift sequences, tildes
 * and their escapes, UCS-4 units) the window starts at a whole sequence. */
#define ICV_HEX_WINDOW_BYTES (ICV_MAX_HEX_BYTES / 4 * 4)

/* Path of the transliteration plug-in, fixed when the module is built. */
extern const char icv_translit_plugin_path[];

/* Whether a plug-in that needs no other library is loaded into a namespace
 * of its own (and the module then stays loaded). Not under a sanitizer:
 * its runtime, which a sanitized plug-in needs, cannot start again in a
 * second namespace. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ICV_PLUGIN_NAMESPACE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ICV_PLUGIN_NAMESPACE 0
#endif
#endif
#ifndef ICV_PLUGIN_NAMESPACE
#define ICV_PLUGIN_NAMESPACE 1
#endif

/* An open's load of the transliteration plug-in: its handle and its entry
 * "transliterate", each null when there is none. Also makes sure the module
 * holds a reference of its own on the library, so that the last close does
 * not unload it only for the next open to load it again. Safe on any
 * number of threads at once; takes no lock. */
struct translit_plugin {
    void *handle;
    translit_fn entry;
};
translit_plugin load_translit_plugin();

/* Writes the group of len bytes of to-encoding codes, all or none; a group
 * that does not fit leaves E2BIG in st->_errno and the output untouched. */
void generic_output_str(iconv_state *st, const uint32_t *codes, size_t len, char **outbuf, size_t *outbytesleft);

/* Converts held from-encoding codes into to-encoding codes at outp. */
void incs_to_incs(iconv_state *st, uint32_t *outp, size_t *out_len, const uint32_t *codes, size_t len);

/* Writes held from-encoding codes (at most ICV_HEX_BUF_CODES) as ordinary
 * text, converted and as one group; false when they do not fit (E2BIG). */
bool write_held_codes(iconv_state *st, const uint32_t *codes, size_t count, char **outbuf, size_t *outbytesleft);

/* The call without input: flush held codes and the writer's shift state,
 * then reinitialise both encodings. */
size_t generic_iconv_reset(iconv_state *st, char **outbuf, size_t *outbytesleft);

/* The prefix selector of the hex replacement: "IL--" for invalid input,
 * "NI--" (any other value) for a character the to-encoding lacks. */
#define ICV_HEX_ILLEGAL 0
#define ICV_HEX_NON_IDENTICAL 1

/* Writes the bytes as "IL--" (ICV_HEX_ILLEGAL) or "NI--" escapes into work.
 * The caller guarantees count <= ICV_MAX_HEX_BYTES. */
void replace_with_hex_string(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes,
                             size_t count, int selector);

/* Hex replacement of a character: the reader's record when it has one, else
 * the raw bytes the read consumed, as many of the last ones as fit. */
void replace_input_with_hex_string(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes,
                                   size_t count, int selector);

/* Applies the non-identical policy to a character the to-encoding lacks. */
void process_non_identical(iconv_state *st, uint32_t *work, size_t *work_len, const unsigned char *bytes, size_t count,
                           const uint32_t *ucs4, size_t ucs4_len);

/* How the escape-restoring step of a cycle ended. */
typedef enum hex_step_outcome {
    HEX_NO_ESCAPE,    /* go on with the ordinary read */
    HEX_BYTE_WRITTEN, /* one restored byte written; the cycle is over */
    HEX_HELD_WRITTEN, /* held codes that cannot begin an escape were written; the cycle is over */
    HEX_HELD_TO_END,  /* the input ended inside a possible escape; the call ends */
    HEX_FAILED        /* the call ends with st->_errno */
} hex_step_outcome;

hex_step_outcome restore_hex_escape(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf,
                                    size_t *outbytesleft);

/* The reader used while a composition table is installed in mode 0. */
size_t generic_read_compose_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc);

typedef enum compose_result { COMPOSE_NO_MATCH, COMPOSE_PARTIAL, COMPOSE_FULL } compose_result;

compose_result compose_match(const uint32_t *buf, uint32_t buf_len, const compose_entry *tab, uint32_t comp_len,
                             uint32_t *inc);

/* The table entry whose composed code is code, or null. */
const compose_entry *find_decomposition(const iconv_state *st, uint32_t code);

#endif
