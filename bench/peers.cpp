/* The converters of the comparison, driven as their users drive them. */
#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "bench/peers.h"

// RTLD_NOW makes unresolved functions fail here and not in the middle of a timed run. RTLD_LOCAL
// keeps the module's symbols out of the global scope, which matters because several modules with
// the same entry point names can be loaded at once.
module_entry_points::module_entry_points(const std::string &path)
{
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        die("cannot load the module", dlerror());
    // The cast takes its type from the slot, so one lambda serves all five signatures. Nothing
    // checks that the symbol really has that signature.
    auto bind = [this](auto &slot, const char *name) {
        void *p = dlsym(handle, name);
        if (p == nullptr)
            die("module lacks", name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    bind(open, "_icv_open");
    bind(open_attr, "_icv_open_attr");
    bind(iconv, "_icv_iconv");
    bind(close, "_icv_close");
    bind(iconvstr, "_icv_iconvstr");
}

// The bound pointers lead into unmapped code once this has run, so no conversion or open state may
// outlast the object.
module_entry_points::~module_entry_points()
{
    dlclose(handle);
}

// Opens a new state for each call, so no shift state carries over from one conversion to the next,
// and the cost of open and close is part of what is timed.
void module_convert(const module_entry_points &m, const char *in, size_t len, sink &out, int flags)
{
    void *st = flags == 0 ? m.open() : m.open_attr(flags, nullptr);
    // Failure is reported as -1 cast to a pointer, as iconv_open does, and not as null.
    if (st == reinterpret_cast<void *>(-1))
        die("_icv_open failed", strerror(errno));
    char buf[OUT_CHUNK];
    char *ip = const_cast<char *>(in);
    size_t il = len;
    // Each pass offers an empty buffer and drains what was written before looking at the result.
    // E2BIG only means that the buffer filled up, so the loop goes on from the advanced ip and il;
    // any other error is fatal.
    while (il > 0) {
        char *op = buf;
        size_t ol = sizeof buf;
        const size_t r = m.iconv(st, &ip, &il, &op, &ol);
        out.drain(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            die("the module failed", strerror(errno));
    }
    // A null input asks for the return to the initial state, which may write closing bytes. It has
    // to follow the last input and precede close, and it runs for empty input too.
    char *op = buf;
    size_t ol = sizeof buf;
    if (m.iconv(st, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
        die("the module's reset failed", strerror(errno));
    out.drain(buf, static_cast<size_t>(op - buf));
    m.close(st);
}

/* ---- ICU ------------------------------------------------------------------ */

icu_pair::icu_pair()
{
    UErrorCode e = U_ZERO_ERROR;
    hz = ucnv_open("HZ", &e);
    if (U_FAILURE(e))
        die("ucnv_open(HZ)", u_errorName(e));
    utf32 = ucnv_open("UTF-32LE", &e);
    if (U_FAILURE(e))
        die("ucnv_open(UTF-32LE)", u_errorName(e));
}

icu_hz_utf8::icu_hz_utf8()
{
    // The second open is skipped if the first failed, so a single check covers both.
    UErrorCode e = U_ZERO_ERROR;
    hz = ucnv_open("HZ", &e);
    if (U_SUCCESS(e))
        utf8 = ucnv_open("UTF-8", &e);
    if (U_FAILURE(e))
        die("ucnv_open", u_errorName(e));
}

icu_hz_utf8::~icu_hz_utf8()
{
    ucnv_close(hz);
    ucnv_close(utf8);
}

icu_pair::~icu_pair()
{
    ucnv_close(hz);
    ucnv_close(utf32);
}

void icu_convert_ex(UConverter *to, UConverter *from, const char *in, size_t len, sink &out)
{
    char buf[OUT_CHUNK];
    UChar pivot[4096];
    // These two mark the UTF-16 text still waiting in the pivot. They live outside the loop
    // because text left over when the output fills up must be written by the next call.
    UChar *pivot_source = pivot, *pivot_target = pivot;
    const char *src = in;
    // Passed as the reset argument: true on the first call clears what an earlier conversion left
    // in the shared converters, while a later reset would lose the shift state in mid-text.
    bool first = true;
    for (;;) {
        char *target = buf;
        // Set afresh on each pass, because ICU calls return at once when handed an error code that
        // already holds a failure.
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(to, from, &target, buf + sizeof buf, &src, in + len, pivot, &pivot_source, &pivot_target,
                       pivot + 4096, first, true, &e);
        first = false;
        out.drain(buf, static_cast<size_t>(target - buf));
        if (e == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(e))
            die("ICU failed", u_errorName(e));
        break;
    }
}

void icu_decode_convert_ex(icu_pair &icu, const char *in, size_t len, sink &out)
{
    icu_convert_ex(icu.utf32, icu.hz, in, len, out);
}

void icu_encode_convert_ex(icu_pair &icu, const char *in, size_t len, sink &out)
{
    icu_convert_ex(icu.hz, icu.utf32, in, len, out);
}

void icu_decode_via_utf16(icu_pair &icu, const char *in, size_t len, sink &out)
{
    // One UTF-16 unit yields at most one UTF-32 value, so equal element counts mean buf cannot
    // overflow.
    UChar u16[OUT_CHUNK / 4];
    uint32_t buf[OUT_CHUNK / 4];
    ucnv_resetToUnicode(icu.hz);
    const char *src = in;
    uint32_t high = 0; /* a high surrogate whose partner is in the next chunk */
    for (;;) {
        UChar *target = u16;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(icu.hz, &target, u16 + OUT_CHUNK / 4, &src, in + len, nullptr, true, &e);
        size_t n = 0;
        for (const UChar *q = u16; q < target; q++) {
            const uint32_t c = *q;
            if (high != 0 && c >= 0xDC00 && c < 0xE000) {
                // For U+20000 the units are D840 and DC00: 0x10000 + (0x40 << 10) + 0 = 0x20000.
                buf[n++] = 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00);
                high = 0;
            } else if (c >= 0xD800 && c < 0xDC00) {
                high = c;
            } else {
                buf[n++] = c;
            }
        }
        out.drain(reinterpret_cast<const char *>(buf), n * 4);
        if (e == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(e))
            die("ICU failed", u_errorName(e));
        break;
    }
}

void icu_encode_via_utf16(icu_pair &icu, const char *in, size_t len, sink &out)
{
    constexpr size_t UNITS = 8192;
    // The spare unit is for a surrogate pair that starts at index 8191, the last one the loop
    // condition lets through.
    UChar u16[UNITS + 1];
    char buf[OUT_CHUNK];
    ucnv_resetFromUnicode(icu.hz);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    // An incomplete value at the end is left out: with len 10, only 8 bytes are read.
    const unsigned char *end = p + len - len % 4;
    // The body runs at least once, so empty input still reaches ICU with the flush flag set.
    do {
        /* The next slice of the text as UTF-16 (the input holds no lone
         * surrogates: it came out of a decoder). */
        size_t n = 0;
        while (n < UNITS && p < end) {
            const uint32_t c = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
            p += 4;
            if (c >= 0x10000) {
                u16[n++] = static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10));
                u16[n++] = static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                u16[n++] = static_cast<UChar>(c);
            }
        }
        const UChar *src = u16;
        // Flushing tells ICU that the text ends, so it is set for the final slice alone.
        const bool last = p == end;
        for (;;) {
            char *target = buf;
            UErrorCode e = U_ZERO_ERROR;
            ucnv_fromUnicode(icu.hz, &target, buf + sizeof buf, &src, u16 + n, nullptr, last, &e);
            out.drain(buf, static_cast<size_t>(target - buf));
            if (e == U_BUFFER_OVERFLOW_ERROR)
                continue;
            if (U_FAILURE(e))
                die("ICU failed", u_errorName(e));
            break;
        }
    } while (p < end);
}

/* ---- glibc ---------------------------------------------------------------- */

void glibc_convert(iconv_t cd, const char *in, size_t len, sink &out)
{
    char buf[OUT_CHUNK];
    // The descriptor is reused across calls, so it is put back into its initial state first,
    // discarding whatever an earlier run left.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in);
    size_t il = len;
    while (il > 0) {
        char *op = buf;
        size_t ol = sizeof buf;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.drain(buf, static_cast<size_t>(op - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG)
            die("glibc iconv failed", strerror(errno));
    }
    char *op = buf;
    size_t ol = sizeof buf;
    // With an output buffer the same reset also writes any sequence needed to return to the
    // initial state, such as the closing shift of ISO-2022-CN.
    iconv(cd, nullptr, nullptr, &op, &ol);
    out.drain(buf, static_cast<size_t>(op - buf));
}
