/*
 * The two records every conversion revolves around: iconv_state, the
 * per-conversion handle a host holds between calls, and encoding_desc, the
 * constant table through which the engine knows an encoding. Also the
 * exported entry points; the behaviour bits and the control requests come
 * from icv_flags.h, which the host library's header shares.
 *
 * Valid C (C99 and later) so a C host can include it. Field order and widths
 * are part of the module's binary interface; the asserts at the end pin them.
 */
#ifndef GENERIC_ICONV_H
#define GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#include "icv_flags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Internal code meaning "the bytes read carried no character". */
#define ICV_NO_CHAR 0xFFFFFFFFu
/* Codes from here up are composed codes. */
#define ICV_COMPOSED_FIRST 0xFFFF0000u

/* Room the engine gives the transliteration plug-in for its result, in code
 * points. A plug-in must not write more; a longer reported result is treated
 * as a decline. */
#define ICV_TRANSLIT_CAPACITY 11

/* Sizes of the state's small buffers. */
#define ICV_COMPOSE_BUF_CODES 4
#define ICV_HEX_BUF_CODES 6
#define ICV_BAD_BYTES_SIZE 20

typedef struct iconv_state iconv_state;

/* "transliterate": result buffer, result length in bytes, UCS-4 text and its
 * length in bytes. 0: no transliteration; other: success. */
typedef int (*translit_fn)(uint32_t *result, size_t *result_len, const uint32_t *ucs4, size_t ucs4_len);

/* Direct code converter: -1 invalid, 0 non-identical, other: stored. */
typedef int (*inc_converter_fn)(uint32_t *to_inc, uint32_t from_inc);

typedef struct compose_entry {
    uint32_t seq[4];
    uint32_t seq_len;
    uint32_t composed;
} compose_entry;

typedef size_t (*read_char_fn)(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft, uint32_t *inc_out);
typedef int (*output_char_fn)(iconv_state *st, uint32_t inc, unsigned char *outp, size_t out_left);

typedef struct encoding_desc {
    const uint32_t *non_id_chars;
    size_t non_id_chars_len;
    const uint32_t *non_id_prefix;
    size_t non_id_prefix_len;
    const uint32_t *illegal_prefix;
    size_t illegal_prefix_len;
    int (*hex_digit_value)(uint32_t code);
    int (*init_udata)(void **udata_field);
    void (*save_udata)(void *udata);
    void (*restore_udata)(void *udata);
    read_char_fn read_char;
    read_char_fn read_wchar;
    output_char_fn output_char;
    output_char_fn output_wchar;
    int (*reset_shift_state)(iconv_state *st, unsigned char *outp, size_t out_left);
    int (*to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
    int (*from_ucs4)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

struct iconv_state {
    int32_t _errno;
    uint32_t conv_flags;
    size_t non_id_count;
    int32_t from_wchar;
    int32_t to_wchar;
    int32_t request7_value;
    const encoding_desc *from_enc;
    const encoding_desc *to_enc;
    translit_fn translit_func;
    inc_converter_fn inc_converter;
    void *from_enc_udata;
    void *to_enc_udata;
    void *translit_handle;
    int32_t via_iconvstr;
    int32_t compose_mode;
    const compose_entry *compose_tab;
    uint32_t compose_tab_len;
    uint32_t compose_buf[ICV_COMPOSE_BUF_CODES];
    uint32_t compose_buf_len;
    uint32_t hex_buf[ICV_HEX_BUF_CODES];
    int32_t hex_buf_len;
    unsigned char bad_bytes[ICV_BAD_BYTES_SIZE];
    size_t bad_bytes_len;
};

/* Entry points. */
iconv_state *_icv_open(void);
iconv_state *_icv_open_attr(int flags, void *reserved);
size_t _icv_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
void _icv_close(iconv_state *st);
size_t _icv_iconvstr(char *inarray, size_t *inlen, char *outarray, size_t *outlen, int flags);
int _icv_iconvctl(iconv_state *cd, int request, void *arg);

int _generic_iconv_open(iconv_state *st);
void _generic_iconv_close(iconv_state *st);
size_t _generic_iconv(iconv_state *st, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

extern const int _lib_version;
extern const encoding_desc hzgb2312_desc;
extern const encoding_desc ucs4le_desc;

#ifdef __cplusplus
}
#endif

/* Layout checks. */
#ifdef __cplusplus
#define ICV_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ICV_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

ICV_STATIC_ASSERT(sizeof(int32_t) == 4 && sizeof(uint32_t) == 4, "32-bit fields");
ICV_STATIC_ASSERT(offsetof(iconv_state, _errno) == 0, "_errno first");
ICV_STATIC_ASSERT(offsetof(iconv_state, conv_flags) == 4, "conv_flags");
ICV_STATIC_ASSERT(offsetof(iconv_state, non_id_count) % sizeof(size_t) == 0, "non_id_count");
ICV_STATIC_ASSERT(offsetof(iconv_state, from_wchar) == offsetof(iconv_state, non_id_count) + sizeof(size_t),
                  "from_wchar");
ICV_STATIC_ASSERT(offsetof(iconv_state, to_wchar) == offsetof(iconv_state, from_wchar) + 4, "to_wchar");
ICV_STATIC_ASSERT(offsetof(iconv_state, request7_value) == offsetof(iconv_state, to_wchar) + 4, "request7_value");
ICV_STATIC_ASSERT(offsetof(iconv_state, from_enc) > offsetof(iconv_state, request7_value), "from_enc");
ICV_STATIC_ASSERT(offsetof(iconv_state, to_enc) == offsetof(iconv_state, from_enc) + sizeof(void *), "to_enc");
ICV_STATIC_ASSERT(offsetof(iconv_state, translit_func) == offsetof(iconv_state, to_enc) + sizeof(void *),
                  "translit_func");
ICV_STATIC_ASSERT(offsetof(iconv_state, inc_converter) == offsetof(iconv_state, translit_func) + sizeof(void *),
                  "inc_converter");
ICV_STATIC_ASSERT(offsetof(iconv_state, from_enc_udata) == offsetof(iconv_state, inc_converter) + sizeof(void *),
                  "from_enc_udata");
ICV_STATIC_ASSERT(offsetof(iconv_state, to_enc_udata) == offsetof(iconv_state, from_enc_udata) + sizeof(void *),
                  "to_enc_udata");
ICV_STATIC_ASSERT(offsetof(iconv_state, translit_handle) == offsetof(iconv_state, to_enc_udata) + sizeof(void *),
                  "translit_handle");
ICV_STATIC_ASSERT(offsetof(iconv_state, via_iconvstr) == offsetof(iconv_state, translit_handle) + sizeof(void *),
                  "via_iconvstr");
ICV_STATIC_ASSERT(offsetof(iconv_state, compose_mode) == offsetof(iconv_state, via_iconvstr) + 4, "compose_mode");
ICV_STATIC_ASSERT(offsetof(iconv_state, compose_tab) > offsetof(iconv_state, compose_mode), "compose_tab");
ICV_STATIC_ASSERT(offsetof(iconv_state, compose_tab_len) == offsetof(iconv_state, compose_tab) + sizeof(void *),
                  "compose_tab_len");
ICV_STATIC_ASSERT(offsetof(iconv_state, compose_buf) == offsetof(iconv_state, compose_tab_len) + 4, "compose_buf");
ICV_STATIC_ASSERT(offsetof(iconv_state, compose_buf_len) == offsetof(iconv_state, compose_buf) + 16, "compose_buf_len");
ICV_STATIC_ASSERT(offsetof(iconv_state, hex_buf) == offsetof(iconv_state, compose_buf_len) + 4, "hex_buf");
ICV_STATIC_ASSERT(offsetof(iconv_state, hex_buf_len) == offsetof(iconv_state, hex_buf) + 24, "hex_buf_len");
ICV_STATIC_ASSERT(offsetof(iconv_state, bad_bytes) == offsetof(iconv_state, hex_buf_len) + 4, "bad_bytes");
ICV_STATIC_ASSERT(offsetof(iconv_state, bad_bytes_len) >= offsetof(iconv_state, bad_bytes) + 20, "bad_bytes_len");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ICV_STATIC_ASSERT(offsetof(iconv_state, from_enc) == 32 && offsetof(iconv_state, compose_tab) == 96 &&
                      offsetof(iconv_state, bad_bytes_len) == 176 && sizeof(iconv_state) == 184,
                  "LP64 layout of iconv_state");
ICV_STATIC_ASSERT(offsetof(encoding_desc, hex_digit_value) == 48 && offsetof(encoding_desc, read_char) == 80 &&
                      offsetof(encoding_desc, from_ucs4) == 128 && sizeof(encoding_desc) == 136,
                  "LP64 layout of encoding_desc");
#endif
ICV_STATIC_ASSERT(offsetof(encoding_desc, non_id_chars) == 0, "non_id_chars first");
ICV_STATIC_ASSERT(offsetof(encoding_desc, from_ucs4) == offsetof(encoding_desc, to_ucs4) + sizeof(void *),
                  "from_ucs4 last");

#endif /* GENERIC_ICONV_H */
