/*
 * The UCS-4LE to HZ-GB2312 counterpart of fast_path_differ.h: two states of
 * the reverse pairing side by side, one converting through _generic_iconv,
 * which hands the call to the specialised loop whenever it accepts the
 * state, one through the generic loop alone, with everything a host or the state
 * record shows compared after every call: result, errno, positions, every
 * byte of the output buffer (slack included), _errno, flags, counts,
 * bad_bytes, the held buffers, the UCS-4 reader's record, the HZ writer's
 * mode and snapshot. The scenario driver, flag and room choices are
 * fast_path_differ.h's.
 */
#ifndef UCS4LE_HZ_FAST_PATH_DIFFER_H
#define UCS4LE_HZ_FAST_PATH_DIFFER_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/gb2312_tables.h"
#include "fast_path_differ.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/ucs4le_hz_fast_path.h"

namespace fpdiff {

// Runs two conversion states in lockstep and records where they first part. Each converting or
// resetting call is made on both states with equal input and room, its outcomes go through
// compare, and compare ends by checking the two state records. The first difference becomes the
// failure text, and from then on convert and finish do nothing, so a driver has to look at ok()
// between calls. Below the class, make_ucs4_text turns a source of choices into input bytes for
// such a run.
class ucs4le_hz_differ {
public:
    ucs4le_hz_differ(uint32_t flags, bool one_shot)
    {
        fast_ = open(flags, one_shot);
        ref_ = open(flags, one_shot);
        // One failed open is enough to make ok() false; the destructor still closes the state that
        // did open.
        if (fast_ == nullptr || ref_ == nullptr)
            failure_ = "open failed";
    }
    ~ucs4le_hz_differ()
    {
        if (fast_ != nullptr)
            _icv_close(fast_);
        if (ref_ != nullptr)
            _icv_close(ref_);
    }
    // The object owns both states, so a copy would close them a second time.
    ucs4le_hz_differ(const ucs4le_hz_differ &) = delete;
    ucs4le_hz_differ &operator=(const ucs4le_hz_differ &) = delete;

    size_t convert(const unsigned char *in, size_t len, size_t room)
    {
        if (!ok())
            return 0;
        // Asked before the call, because the call may change the state that the answer depends on.
        const bool fast = icv_module_fast_path(fast_) == ucs4le_hz_fast_iconv;
        stats_.calls++;
        stats_.fast_calls += fast ? 1 : 0;
        outcome a = call(fast_, _generic_iconv, in, len, room);
        // Calling the loop directly bypasses the hook, so this state stays a reference whatever
        // the flags are.
        outcome b = call(ref_, generic_iconv_loop, in, len, room);
        compare(a, b, fast ? "converting call (specialised loop)" : "converting call (declined)");
        // The number of bytes consumed, by the default path's count. After a failure convert
        // returns 0, so a caller that loops until its input is used up must also test ok().
        return len - a.in_left;
    }

    void finish(size_t room, bool with_buffer)
    {
        if (!ok())
            return;
        // Both resets take the same route through _generic_iconv, so what can differ here is what
        // earlier converting calls left in the states.
        outcome a = reset(fast_, room, with_buffer);
        outcome b = reset(ref_, room, with_buffer);
        compare(a, b, "end-of-input call");
    }

    // Expects both states to be open. They get the same value, which keeps conv_flags equal for
    // compare_states.
    void set_flags(uint32_t flags)
    {
        int v = static_cast<int>(flags);
        _icv_iconvctl(fast_, CTL_SET_FLAGS, &v);
        _icv_iconvctl(ref_, CTL_SET_FLAGS, &v);
    }

    bool ok() const { return failure_.empty(); }
    const std::string &failure() const { return failure_; }
    const stats &counts() const { return stats_; }
    iconv_state *fast_state() const { return fast_; }

private:
    // Bytes allocated past the room a call is told about. With room 5 the buffer has 21 bytes, and
    // a write to offset 5 or beyond by one loop alone shows up in compare.
    static constexpr size_t SLACK = 16;
    using loop_fn = size_t (*)(iconv_state *, char **, size_t *, char **, size_t *);

    static iconv_state *open(uint32_t flags, bool one_shot)
    {
        iconv_state *st = _icv_open_attr(static_cast<int>(flags), nullptr);
        // Failure is reported as the pointer value -1; turning it into null lets the rest of the
        // class test for null alone.
        if (st == reinterpret_cast<iconv_state *>(-1))
            return nullptr;
        // compare_states casts the two udata pointers to unicode_udata and hz_udata, which holds
        // only for this pair of descriptors.
        if (st->from_enc != &ucs4le_desc || st->to_enc != &hzgb2312_desc) {
            _icv_close(st);
            return nullptr;
        }
        st->via_iconvstr = one_shot ? 1 : 0;
        return st;
    }

    static outcome call(iconv_state *st, loop_fn loop, const unsigned char *in, size_t len, size_t room)
    {
        /* Exactly len bytes, so that a sanitizer sees any read past them. */
        std::vector<char> ib(in, in + len);
        // An empty vector may have a null data(), and iconv takes a null input pointer as a reset
        // request; reserving a byte gives a real pointer while the length stays 0.
        if (len == 0)
            ib.reserve(1);
        outcome o;
        o.out.assign(room + SLACK, 0xA5);
        char *ip = ib.data();
        char *op = reinterpret_cast<char *>(o.out.data());
        size_t il = len, ol = room;
        // Cleared so that a value left by the other state's call cannot pass for this one's.
        errno = 0;
        o.result = loop(st, &ip, &il, &op, &ol);
        o.err = errno;
        o.in_left = il;
        o.out_left = ol;
        // The pointers must have moved by as much as the counts dropped: with len 8 and il 4
        // afterwards, ip has to stand at offset 4. The marker replaces the result, so if one loop
        // alone breaks this, the first check in compare reports it.
        if (ip != ib.data() + (len - il) || op != reinterpret_cast<char *>(o.out.data()) + (room - ol))
            o.result = 0xBADBAD; /* pointers and counts disagree */
        return o;
    }

    static outcome reset(iconv_state *st, size_t room, bool with_buffer)
    {
        outcome o;
        o.out.assign(room + SLACK, 0xA5);
        char *op = reinterpret_cast<char *>(o.out.data());
        size_t ol = room;
        errno = 0;
        o.result = with_buffer ? _generic_iconv(st, nullptr, nullptr, &op, &ol)
                               : _generic_iconv(st, nullptr, nullptr, nullptr, nullptr);
        o.err = errno;
        // Without a buffer ol was never handed over, so a fixed 0 stands in for it on both sides.
        o.out_left = with_buffer ? ol : 0;
        return o;
    }

    // Keeps the first difference and drops later ones, so the order of the checks in compare
    // decides which field is named.
    void note(const char *what, const char *field, long long a, long long b)
    {
        if (!failure_.empty())
            return;
        char buf[256];
        snprintf(buf, sizeof buf, "%s: %s differs: default path %lld, generic loop %lld", what, field, a, b);
        failure_ = buf;
    }

    void compare(const outcome &a, const outcome &b, const char *what)
    {
        if (a.result != b.result) {
            note(what, "result", static_cast<long long>(a.result), static_cast<long long>(b.result));
            return;
        }
        if (a.err != b.err)
            note(what, "errno", a.err, b.err);
        if (a.in_left != b.in_left)
            note(what, "input bytes left", static_cast<long long>(a.in_left), static_cast<long long>(b.in_left));
        if (a.out_left != b.out_left)
            note(what, "output bytes left", static_cast<long long>(a.out_left), static_cast<long long>(b.out_left));
        // Covers the slack and the unwritten part of the room too, since both buffers began with
        // the same fill byte.
        for (size_t i = 0; i < a.out.size() && i < b.out.size(); i++)
            if (a.out[i] != b.out[i]) {
                // The offset is passed as both values, so a mismatch at byte 6 reads "default path
                // 6, generic loop 6"; the bytes themselves are not shown.
                note(what, "output buffer byte at offset", static_cast<long long>(i), static_cast<long long>(i));
                break;
            }
        compare_states(what);
    }

    void compare_states(const char *what)
    {
        const iconv_state &a = *fast_, &b = *ref_;
        auto field = [&](const char *name, long long x, long long y) {
            if (x != y)
                note(what, name, x, y);
        };
        field("_errno", a._errno, b._errno);
        field("conv_flags", a.conv_flags, b.conv_flags);
        field("non_id_count", static_cast<long long>(a.non_id_count), static_cast<long long>(b.non_id_count));
        field("from_wchar", a.from_wchar, b.from_wchar);
        field("to_wchar", a.to_wchar, b.to_wchar);
        field("via_iconvstr", a.via_iconvstr, b.via_iconvstr);
        field("compose_buf_len", a.compose_buf_len, b.compose_buf_len);
        // The whole array is compared, not just the used length, so leftovers past compose_buf_len
        // must match as well. The number reported is memcmp's result, not a byte. The same goes
        // for hex_buf and bad_bytes.
        field("compose_buf", memcmp(a.compose_buf, b.compose_buf, sizeof a.compose_buf), 0);
        field("hex_buf_len", a.hex_buf_len, b.hex_buf_len);
        field("hex_buf", memcmp(a.hex_buf, b.hex_buf, sizeof a.hex_buf), 0);
        field("bad_bytes_len", static_cast<long long>(a.bad_bytes_len), static_cast<long long>(b.bad_bytes_len));
        field("bad_bytes", memcmp(a.bad_bytes, b.bad_bytes, sizeof a.bad_bytes), 0);
        const unicode_udata &ua = *static_cast<const unicode_udata *>(a.from_enc_udata);
        const unicode_udata &ub = *static_cast<const unicode_udata *>(b.from_enc_udata);
        field("reader endianness_set", ua.endianness_set, ub.endianness_set);
        field("reader little_endian", ua.little_endian, ub.little_endian);
        field("reader bom_done", ua.bom_done, ub.bom_done);
        const hz_udata &ha = *static_cast<const hz_udata *>(a.to_enc_udata);
        const hz_udata &hb = *static_cast<const hz_udata *>(b.to_enc_udata);
        field("writer _gstate", ha.curr_states._gstate, hb.curr_states._gstate);
        field("writer _recover_gstate", ha.curr_states._recover_gstate, hb.curr_states._recover_gstate);
        field("writer _shift_mode", ha.curr_states._shift_mode, hb.curr_states._shift_mode);
        field("writer snapshot _gstate", ha.saved_states._gstate, hb.saved_states._gstate);
        field("writer snapshot _recover_gstate", ha.saved_states._recover_gstate, hb.saved_states._recover_gstate);
        field("writer snapshot _shift_mode", ha.saved_states._shift_mode, hb.saved_states._shift_mode);
    }

    iconv_state *fast_ = nullptr;
    iconv_state *ref_ = nullptr;
    // Empty as long as no difference has been found; ok() rests on this.
    std::string failure_;
    stats stats_;
};

/* UCS-4LE text: mostly what a decoder of Chinese text writes (ASCII runs
 * with tildes and newlines, runs of GB2312 characters), with everything
 * else the reader and writer know mixed in: NUL and controls, characters
 * GB2312 lacks, byte-order marks, values the reader rejects, and stray
 * bytes that put every later character off its four-byte boundary. */
inline std::vector<unsigned char> make_ucs4_text(choices &c, size_t tokens)
{
    std::vector<unsigned char> t;
    auto put = [&](uint32_t u) {
        // Least significant byte first: 0x4E00 becomes 00 4E 00 00.
        for (int i = 0; i < 4; i++)
            t.push_back(static_cast<unsigned char>(u >> (8 * i)));
    };
    auto put_text = [&](const char *s) {
        while (*s)
            put(static_cast<unsigned char>(*s++));
    };
    static const uint32_t UNMAPPED[] = {0x80, 0xA0, 0xA3, 0x2015, 0x30FB, 0x20AC, 0x4DFF, 0x9FA6, 0xE815, 0xFFE6, 0xFFFD};
    static const uint32_t REJECTED[] = {0xFFFE, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFE0000u};
    static const uint32_t ACCEPTED_ABOVE_BMP[] = {0x10000, 0x1F600, 0x10FFFF, 0x110000, 0x7FFFFFFF};
    for (size_t i = 0; i < tokens; i++) {
        // The bounds below are running totals out of 100, so a branch's weight is its bound minus
        // the previous one: newlines get 66 - 60 = 6. Inserting a branch means shifting the bounds
        // after it.
        const unsigned k = c.pick(100);
        if (k < 30) {
            const unsigned n = 1 + c.pick(24);
            // The largest pick, 0x5E, gives 0x7E, so DEL is left out.
            for (unsigned j = 0; j < n; j++)
                put(0x20 + c.pick(0x5F)); /* tilde included */
        } else if (k < 60) {
            const unsigned n = 1 + c.pick(16);
            for (unsigned j = 0; j < n; j++)
                put(unicode_gb2312_tab[c.pick(GB2312_MAPPED)].ucs4);
        } else if (k < 66) {
            put('\n');
        } else if (k < 70) {
            put('~');
        } else if (k < 73) {
            put(c.pick(0x20)); /* controls, NUL */
        } else if (k < 78) {
            put(UNMAPPED[c.pick(sizeof UNMAPPED / sizeof UNMAPPED[0])]);
        } else if (k < 81) {
            // The top pick, 0xFF7F, gives 0xFFFF. Surrogates and the byte-order mark lie in this
            // range and can turn up here too.
            put(0x80 + c.pick(0xFF80)); /* anywhere in the BMP above ASCII */
        } else if (k < 84) {
            put(0xFEFF);
        } else if (k < 87) {
            put(REJECTED[c.pick(sizeof REJECTED / sizeof REJECTED[0])]);
        } else if (k < 89) {
            put(ACCEPTED_ABOVE_BMP[c.pick(sizeof ACCEPTED_ABOVE_BMP / sizeof ACCEPTED_ABOVE_BMP[0])]);
        } else if (k < 91) {
            // Two 16-bit halves, so any 32-bit value can come up.
            put(static_cast<uint32_t>(c.pick(65536)) << 16 | c.pick(65536));
        } else if (k < 93) {
            // One byte moves the alignment by one; it takes four such tokens to bring later
            // characters back onto the boundary.
            t.push_back(static_cast<unsigned char>(c.pick(256))); /* off the boundary from here */
        } else if (k < 96) {
            // A prefix and two more characters, the first a hex digit. The second may also be
            // lower case, or x or ~ (indexes 18 and 19), so that a sequence starting like a hex
            // escape breaks off at its last character.
            put_text(c.pick(2) ? "IL--" : "NI--");
            put("0123456789ABCDEF"[c.pick(16)]);
            put("0123456789ABCDEFabx~"[c.pick(20)]);
        } else {
            put(0);
        }
    }
    return t;
}

} // namespace fpdiff

#endif
