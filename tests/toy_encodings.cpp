/*
 * The toy encodings of toy_encodings.h and the small call helpers the engine
 * tests share.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generic_iconv/engine_internal.h"
#include "support/setup_check.h"
#include "toy_encodings.h"

// Two sets of codec callbacks and the wrappers that run the engine on them. A read function turns
// bytes into a code, the mapping functions take it through a code point to the target's code, and
// an output function writes the bytes. The shift page lives in a toy_state record per direction,
// while failures are left in st->_errno. The counters are global, so counts carry over between
// conversions.
toy_counters toy_shift_counters;
toy_counters toy16_counters;

namespace {

const uint32_t REPLACEMENT[] = {0x3F};
const uint32_t NI_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};
const uint32_t IL_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D};

// One unsigned comparison checks both ends of a range, since a smaller c wraps to a huge value.
// 0x42 fails the digit test (0x12), passes the next (1) and gives 0x42 - 0x37 = 11.
int hex_value(uint32_t c)
{
    if (c - 0x30 <= 9)
        return (int)(c - 0x30);
    if (c - 0x41 <= 5)
        return (int)(c - 0x37);
    if (c - 0x61 <= 5)
        return (int)(c - 0x57);
    return -1;
}

int init_toy(void **field, toy_counters &counters)
{
    counters.init_calls++;
    // Only an empty slot allocates or looks at fail_init; an existing record is kept and just
    // returns to the lower page.
    if (*field == nullptr) {
        if (counters.fail_init) {
            errno = ENOMEM;
            return -1;
        }
        *field = calloc(1, sizeof(toy_state));
        if (*field == nullptr) {
            errno = ENOMEM;
            return -1;
        }
    }
    static_cast<toy_state *>(*field)->page = 0;
    return 1;
}

int init_shift(void **field)
{
    return init_toy(field, toy_shift_counters);
}
int init_16(void **field)
{
    return init_toy(field, toy16_counters);
}
void save_toy(void *u)
{
    auto *s = static_cast<toy_state *>(u);
    s->saved_page = s->page;
}
void restore_toy(void *u)
{
    auto *s = static_cast<toy_state *>(u);
    s->page = s->saved_page;
}

// The returned length includes the shift bytes passed on the way: 0E 41 gives code 0x141 and
// length 2. The page changes as soon as a shift byte is passed, so 0E FE returns 0 with EINVAL but
// leaves the upper page selected until restore_toy puts back a page saved earlier.
size_t read_shift(iconv_state *st, const unsigned char *in, size_t left, uint32_t *inc)
{
    auto *s = static_cast<toy_state *>(st->from_enc_udata);
    size_t i = 0;
    while (i < left) {
        unsigned char b = in[i];
        if (b == 0x0E || b == 0x0F) {
            s->page = b == 0x0E;
            i++;
            continue;
        }
        if (b == 0xFF) {
            st->_errno = EILSEQ;
            return i + 1;
        }
        if (b == 0xFE) {
            if (i + 1 >= left) {
                st->_errno = EINVAL;
                return 0;
            }
            *inc = 0x1000u + in[i + 1];
            return i + 2;
        }
        *inc = s->page ? 0x100u + b : b;
        return i + 1;
    }
    // *inc stays unwritten here, and _errno is not set.
    return left; // shift bytes only
}

int output_shift(iconv_state *st, uint32_t inc, unsigned char *out, size_t left)
{
    auto *s = static_cast<toy_state *>(st->to_enc_udata);
    unsigned char buf[3];
    size_t n = 0;
    int page = s->page;
    if (inc >= 0x1000) {
        buf[n++] = 0xFE;
        buf[n++] = (unsigned char)(inc & 0xFF);
    } else {
        int want = inc >= 0x100;
        if (want != page) {
            buf[n++] = want ? 0x0E : 0x0F;
            page = want;
        }
        buf[n++] = (unsigned char)(inc & 0xFF);
    }
    // The bytes are built in buf and the page is stored last, so a lack of room changes neither.
    // Code 0x141 on the lower page needs 0E 41; with one byte left it fails, and a retry writes
    // the shift byte again.
    if (n > left) {
        st->_errno = E2BIG;
        return 0;
    }
    memcpy(out, buf, n);
    s->page = page;
    return (int)n;
}

int reset_shift(iconv_state *st, unsigned char *out, size_t left)
{
    auto *s = static_cast<toy_state *>(st->to_enc_udata);
    // A return of 0 means either nothing to write or a failure; _errno tells them apart.
    if (st->_errno != 0 || s->page == 0)
        return 0;
    if (left < 1) {
        st->_errno = E2BIG;
        return 0;
    }
    out[0] = 0x0F;
    s->page = 0;
    return 1;
}

int shift_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc)
{
    if (inc == 0x7E)
        return 0;
    *ucs4 = inc;
    *len = 4;
    return 4;
}

int ucs4_to_shift(uint32_t *inc, const uint32_t *ucs4, size_t)
{
    uint32_t u = *ucs4;
    if (u >= 0x200 && (u < 0x1000 || u > 0x10FF))
        return 0;
    *inc = u;
    return 4;
}

size_t read_16(iconv_state *st, const unsigned char *in, size_t left, uint32_t *inc)
{
    if (left < 2) {
        st->_errno = EINVAL;
        return 0;
    }
    *inc = (uint32_t)in[0] | (uint32_t)in[1] << 8;
    return 2;
}

int output_16(iconv_state *st, uint32_t inc, unsigned char *out, size_t left)
{
    if (left < 2) {
        st->_errno = E2BIG;
        return 0;
    }
    out[0] = (unsigned char)inc;
    out[1] = (unsigned char)(inc >> 8);
    return 2;
}

int id_to_ucs4(uint32_t *ucs4, size_t *len, uint32_t inc)
{
    *ucs4 = inc;
    *len = 4;
    return 4;
}

int ucs4_to_16(uint32_t *inc, const uint32_t *ucs4, size_t)
{
    if (*ucs4 > 0xFFFF)
        return 0;
    *inc = *ucs4;
    return 4;
}

} // namespace

// The initialisers are positional, so their order must follow encoding_desc; 4 and 16 are the
// arrays' sizes in bytes.
const encoding_desc toy_shift_desc = {
    REPLACEMENT, 4,          NI_PREFIX, 16,           IL_PREFIX, 16,          hex_value,     init_shift,    save_toy,
    restore_toy, read_shift, nullptr,   output_shift, nullptr,   reset_shift, shift_to_ucs4, ucs4_to_shift,
};

const encoding_desc toy16_desc = {
    REPLACEMENT, 4,       NI_PREFIX, 16,        IL_PREFIX, 16,      hex_value,  init_16,    nullptr,
    nullptr,     read_16, nullptr,   output_16, nullptr,   nullptr, id_to_ucs4, ucs4_to_16,
};

toy_conversion::toy_conversion(const encoding_desc *from, const encoding_desc *to, uint32_t flags)
{
    st = static_cast<iconv_state *>(calloc(1, sizeof(iconv_state)));
    st->from_enc = from;
    st->to_enc = to;
    SETUP_CHECK(_generic_iconv_open(st), "the engine failed to open a toy conversion");
    // Set after the open, so these flags replace whatever it left there.
    st->conv_flags = flags;
}

toy_conversion::~toy_conversion()
{
    _generic_iconv_close(st);
    free(st);
}

call_result convert(iconv_state *st, const std::string &in, size_t room)
{
    std::vector<char> inbuf(in.begin(), in.end());
    inbuf.push_back('\0'); // a valid pointer for empty input
    // The spare byte keeps the pointer valid for a room of 0, while ol leaves it out of what the
    // engine may use.
    std::vector<char> outbuf(room + 1);
    char *ip = inbuf.data();
    char *op = outbuf.data();
    size_t il = in.size();
    size_t ol = room;
    // A marker value: finding it in err afterwards means the call left errno alone.
    errno = 12345;
    size_t r = _generic_iconv(st, &ip, &il, &op, &ol);
    int e = errno;
    return {r, e, il, (size_t)(ip - inbuf.data()), std::string(outbuf.data(), op), ol};
}

call_result reset(iconv_state *st, size_t room)
{
    std::vector<char> outbuf(room + 1);
    char *op = outbuf.data();
    size_t ol = room;
    errno = 12345;
    size_t r = _generic_iconv(st, nullptr, nullptr, &op, &ol);
    int e = errno;
    return {r, e, 0, 0, std::string(outbuf.data(), op), ol};
}
