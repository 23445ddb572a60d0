/*
 * HZ-GB2312: the reader's and writer's private record, and the functions
 * behind hzgb2312_desc. The descriptor slots take these functions; the rest
 * (code conversion and byte packing) are declared for the tests. None of
 * them is exported from a module: only hzgb2312_desc is.
 *
 * Valid C, like the engine's header.
 */
#ifndef HZ_GB2312_H
#define HZ_GB2312_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "generic_iconv/generic_iconv.h"

/* The reader's place in the grammar (hz_states._gstate, _recover_gstate). */
enum hz_gstate {
    G0 = 0,     /* between characters, ASCII mode */
    TILDE = 1,  /* after a tilde, before the byte that says what it means */
    G2 = 2,     /* between characters, GB2312 mode */
    G2_LEAD = 3 /* after the row byte of a GB2312 pair */
};

/* The mode the last shift sequence selected (hz_states._shift_mode). */
enum hz_shift_mode { ASCII_MODE = 1, GB_MODE = 2 };

/* Bytes at or above this value are outside 7-bit ASCII. */
#define MSB 0x80u

typedef struct hz_states {
    unsigned char _gstate;         /* enum hz_gstate */
    unsigned char _recover_gstate; /* G0 or G2: the mode an unfinished sequence began in */
    unsigned char _shift_mode;     /* enum hz_shift_mode */
    unsigned char _record_mode;    /* enum hz_shift_mode: the mode of the last character read or
                                    * rejected, which the byte record's shift is relative to */
} hz_states;

typedef struct hz_udata {
    hz_states curr_states;  /* live state */
    hz_states saved_states; /* snapshot taken by save_hzgb2312_udata */
} hz_udata;

/* Questions and transformations of the record, for code outside this folder
 * (the specialised loop, the gconv adapter) so that none of it spells out
 * the fields. */

/* The state of a reader between characters, in GB2312 mode or not, whose
 * last character was read in GB2312 mode or not (shift sequences alone may
 * have changed the mode since). */
static inline hz_states hz_between_characters_since(int gb_mode, int last_char_gb_mode)
{
    hz_states s;
    s._gstate = (unsigned char)(gb_mode ? G2 : G0);
    s._recover_gstate = s._gstate;
    s._shift_mode = (unsigned char)(gb_mode ? GB_MODE : ASCII_MODE);
    s._record_mode = (unsigned char)(last_char_gb_mode ? GB_MODE : ASCII_MODE);
    return s;
}

/* The state of a reader right after a character, in GB2312 mode or not. */
static inline hz_states hz_between_characters(int gb_mode)
{
    return hz_between_characters_since(gb_mode, gb_mode);
}

static inline int hz_same_states(const hz_states *a, const hz_states *b)
{
    return a->_gstate == b->_gstate && a->_recover_gstate == b->_recover_gstate && a->_shift_mode == b->_shift_mode &&
           a->_record_mode == b->_record_mode;
}

/* Between characters, in either mode: no sequence is half read. */
static inline int hz_is_between_characters(const hz_states *s)
{
    for (int gb = 0; gb < 2; gb++)
        for (int last_gb = 0; last_gb < 2; last_gb++) {
            const hz_states settled = hz_between_characters_since(gb, last_gb);
            if (hz_same_states(s, &settled))
                return 1;
        }
    return 0;
}

/* The last character was read in GB2312 mode. */
static inline int hz_last_char_in_gb_mode(const hz_states *s)
{
    return s->_record_mode == GB_MODE;
}

/* The last shift sequence selected GB2312. */
static inline int hz_in_gb_mode(const hz_states *s)
{
    return s->_shift_mode == GB_MODE;
}

/* A writer's record holds one of the two modes: the writer changes
 * nothing but the mode. */
static inline int hz_in_a_shift_mode(const hz_states *s)
{
    return s->_shift_mode == ASCII_MODE || s->_shift_mode == GB_MODE;
}

/* The writer's record after it has written in GB2312 mode or in ASCII
 * mode. */
static inline hz_states hz_with_shift_mode(const hz_states *s, int gb_mode)
{
    hz_states r = *s;
    r._shift_mode = (unsigned char)(gb_mode ? GB_MODE : ASCII_MODE);
    return r;
}

/* The state init_hzgb2312_udata sets: ASCII mode, between characters. */
static inline int hz_in_initial_state(const hz_states *s)
{
    const hz_states initial = hz_between_characters(0);
    return hz_same_states(s, &initial);
}

/* The states packed into HZ_PACKED_STATE_BITS bits, 0 for the initial
 * state, and back; unpacking any such value gives a state the reader
 * accepts. The record's mode is left out (unpacked, it is the mode): only
 * the byte record, which a packed state does not travel with, reads it. */
#define HZ_PACKED_STATE_BITS 5
static inline unsigned hz_pack_states(const hz_states *s)
{
    return (unsigned)(s->_gstate & 3u) | ((unsigned)(s->_recover_gstate & 3u) << 2) |
           (s->_shift_mode == GB_MODE ? 1u << 4 : 0u);
}

static inline hz_states hz_unpack_states(unsigned packed)
{
    hz_states s;
    s._gstate = (unsigned char)(packed & 3u);
    s._recover_gstate = (unsigned char)((packed >> 2) & 3u);
    s._shift_mode = (unsigned char)((packed >> 4) & 1u ? GB_MODE : ASCII_MODE);
    s._record_mode = s._shift_mode;
    return s;
}

/* The reader's byte record (bad_bytes), kept while a hex replacement bit is
 * set: what stands for the character just read or rejected, its own bytes
 * behind the shift into its mode when that differs from the mode of the
 * character before it. Shift sequences and line continuations count only
 * by the mode they leave, so a record is the same wherever calls cut the
 * stream: a read of shift sequences alone records the shift then due, and
 * the next character's read finds the mode it is relative to in the state
 * (_record_mode), not in the record. These rules are the reader's; a
 * specialised loop that reads on its behalf calls them too. */

/* Whether a character read in GB2312 mode or not opens its record with the
 * shift into that mode. */
static inline bool hz_record_shift_due(bool gb_mode, bool last_char_gb_mode)
{
    return gb_mode != last_char_gb_mode;
}

/* Writes a record at rec: the shift into the mode now in effect when one is
 * due, then count bytes from first (none when first is null). Returns the
 * record's length. */
static inline size_t hz_write_record(unsigned char *rec, bool gb_mode, bool shift_due, const unsigned char *first,
                                     size_t count)
{
    size_t len = 0;
    if (shift_due) {
        rec[0] = 0x7E;
        rec[1] = (unsigned char)(gb_mode ? '{' : '}');
        len = 2;
    }
    if (first != NULL) {
        memcpy(rec + len, first, count);
        len += count;
    }
    return len;
}

#if defined(__GNUC__)
#define HZ_INTERNAL __attribute__((visibility("hidden")))
#else
#define HZ_INTERNAL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Private record: allocate into *udata_field if it is null, then reset the
 * live state. 1, or -1 with errno ENOMEM. */
HZ_INTERNAL int init_hzgb2312_udata(void **udata_field);
HZ_INTERNAL void save_hzgb2312_udata(void *ust);
HZ_INTERNAL void restore_hzgb2312_udata(void *ust);

/* Reads the shift sequences and the one character at inbuf. */
HZ_INTERNAL size_t read_hzgb2312_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                                      uint32_t *inc_out);
/* Writes one internal code, with a shift sequence in front when the mode
 * changes. Bytes written, or 0 with E2BIG. */
HZ_INTERNAL int output_hzgb2312_char(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left);
/* Closes an open GB2312 run with "~}". */
HZ_INTERNAL int reset_hzgb2312_shift_state(iconv_state *st, unsigned char *outp, size_t out_left);

HZ_INTERNAL int hzgb2312_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
HZ_INTERNAL int ucs4_to_hzgb2312_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);

/* The bytes of inc from its most significant non-zero byte down; mb needs
 * room for 4. Inverse of mb_to_inc. */
HZ_INTERNAL void inc_to_mb(unsigned char *mb, size_t *len, uint32_t inc);
/* One ASCII byte or a two-byte EUC form GB2312 code to a code point: bytes
 * used (1 or 2), or 0 when the code has no mapping. */
HZ_INTERNAL int gb2312_to_ucs4(const unsigned char *mb, size_t len, uint32_t *ucs4);
/* A code point to one ASCII byte or two EUC form bytes at mb: their count,
 * or 0 when GB2312 lacks the character. U+2015 and U+30FB give A1AA and
 * A1A4 (gb2312_written_also). */
HZ_INTERNAL size_t ucs4_to_gb2312(uint32_t ucs4, unsigned char *mb);

#ifdef __cplusplus
}
#endif

#endif /* HZ_GB2312_H */
