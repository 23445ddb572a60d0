/*
 * Runs one conversion scenario on two states side by side: one through
 * _generic_iconv, which hands the call to the module's specialised loop
 * (HZ-GB2312 to UCS-4LE, to UTF-8 or to EUC-CN, UCS-4LE, UTF-8 or EUC-CN
 * to HZ-GB2312, whichever module source the program links) whenever the state qualifies, and one
 * through the generic loop alone. Both get the same input, behaviour bits,
 * input and output splits, end-of-input calls, flag changes and host
 * reactions; after every call the differ compares everything a host or the
 * state record shows: result, errno, input and output positions, every byte
 * of the output buffer (also past the written part), and the state: _errno,
 * flags, counts, bad_bytes, hex_buf, compose_buf, and the reader's and the
 * writer's records as their encodings define them (HZ: live state and
 * snapshot; UCS-4: byte order and mark; UTF-8 and EUC-CN have none).
 *
 * A loop built for more than one instruction set runs, through the default
 * path, the build the processor takes (AVX-512, say); when it names the
 * build below it (icv_module_build_below: AVX2, then the baseline),
 * one more state runs each build below on the same calls, held to the
 * generic loop the same way, so that every build is proven on a processor
 * that has them all.
 *
 * Shared by the GoogleTest suites and the libFuzzer targets; the choices
 * come from a seeded generator there and from the fuzz input here.
 */
#ifndef FAST_PATH_DIFFER_H
#define FAST_PATH_DIFFER_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encodings/EUC-CN.h"
#if defined(__SANITIZE_ADDRESS__) /* g++ */
#define FPDIFF_ASAN 1
#elif defined(__has_feature) /* clang++ */
#if __has_feature(address_sanitizer)
#define FPDIFF_ASAN 1
#endif
#endif
#if defined(FPDIFF_ASAN)
#include <sanitizer/asan_interface.h>
#define FPDIFF_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FPDIFF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define FPDIFF_POISON(p, n) ((void)(p), (void)(n))
#define FPDIFF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "encodings/gb2312_tables.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "tests/support/utf8_text.h"

/* Defined by a module source whose loop has builds for more than one
 * instruction set. */
fast_iconv_fn icv_module_build_below(fast_iconv_fn loop) __attribute__((weak));

namespace fpdiff {

/* Where the scenario's choices come from. pick(n) is in 0..n-1. */
struct choices {
    virtual ~choices() = default;
    virtual unsigned pick(unsigned n) = 0;
};

/* The choices from a seed (splitmix64), for the test suites. */
struct seeded : choices {
    explicit seeded(uint64_t seed) : s(seed) {}
    unsigned pick(unsigned n) override
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return n ? static_cast<unsigned>(z % n) : 0;
    }
    uint64_t s;
};

/* Behaviour bits worth combining: the ones the specialised loop accepts and
 * the ones for which it must leave the call to the generic loop. */
constexpr uint32_t FLAG_BITS[] = {STR_IGNORE_NUL,      STR_REPLACE_INVALID, ILLEGAL_DISCARD,
                                  ILLEGAL_REPLACE_HEX, ILLEGAL_HEX_TO_BYTE, NON_ID_DISCARD,
                                  NON_ID_REPLACE_HEX,  NON_ID_HEX_TO_BYTE,  NON_ID_TRANSLITERATE};

inline uint32_t pick_flags(choices &c)
{
    uint32_t f = 0;
    switch (c.pick(4)) {
    case 0:
        return 0;
    case 1: /* one bit */
        return FLAG_BITS[c.pick(sizeof FLAG_BITS / sizeof FLAG_BITS[0])];
    default:
        for (uint32_t b : FLAG_BITS)
            if (c.pick(3) == 0)
                f |= b;
        return f;
    }
}

/* A buffer handed to a call, kept from call to call: a fresh heap block for
 * every call of every state cost more than the calls themselves. Where
 * AddressSanitizer runs, everything past the size asked for stays poisoned,
 * so that a read or write past it is reported as past a block of exactly
 * that size. */
class call_buffer {
public:
    call_buffer() = default;
    call_buffer(const call_buffer &) = delete;
    call_buffer &operator=(const call_buffer &) = delete;
    ~call_buffer() { FPDIFF_UNPOISON(block_.get(), capacity_); }

    unsigned char *get(size_t n)
    {
        if (n > capacity_) {
            FPDIFF_UNPOISON(block_.get(), capacity_);
            capacity_ = (n + 63) & ~size_t{63};
            block_.reset(new unsigned char[capacity_]);
        }
        FPDIFF_UNPOISON(block_.get(), n);
        FPDIFF_POISON(block_.get() + n, capacity_ - n);
        return block_.get();
    }

private:
    std::unique_ptr<unsigned char[]> block_;
    size_t capacity_ = 0;
};

struct outcome {
    size_t result = 0;
    int err = 0;
    size_t in_left = 0;
    size_t out_left = 0;
    const unsigned char *out = nullptr; /* the whole buffer, slack included */
    size_t out_size = 0;
};

struct stats {
    size_t calls = 0;          /* converting calls compared */
    size_t fast_calls = 0;     /* of which the specialised loop took */
    size_t baseline_calls = 0; /* of which its baseline build also ran, beside another build */
};

class differ {
public:
    /* flags: the behaviour bits at open; one_shot: the states behave as in
     * a one-shot conversion (NUL ends it, EINVAL is a policy case). */
    differ(uint32_t flags, bool one_shot)
    {
        fast_ = _icv_open_attr(static_cast<int>(flags), nullptr);
        ref_ = _icv_open_attr(static_cast<int>(flags), nullptr);
        if (fast_ == OPEN_FAILED || ref_ == OPEN_FAILED) {
            failure_ = "open failed";
            return;
        }
        /* One more state for each build below the loop chosen, which is
         * the module's whatever the bits at open: a loop that leaves some
         * bits to the generic loop takes the call once they are changed. */
        fast_iconv_fn loop = icv_module_fast_path(fast_);
        if (loop == nullptr) {
            iconv_state *plain = _icv_open_attr(0, nullptr);
            if (plain != OPEN_FAILED) {
                loop = icv_module_fast_path(plain);
                _icv_close(plain);
            }
        }
        while (icv_module_build_below != nullptr && loop != nullptr &&
               (loop = icv_module_build_below(loop)) != nullptr) {
            iconv_state *st = _icv_open_attr(static_cast<int>(flags), nullptr);
            if (st == OPEN_FAILED) {
                failure_ = "open failed";
                return;
            }
            lower_.push_back(st);
        }
        fast_->via_iconvstr = ref_->via_iconvstr = one_shot ? 1 : 0;
        for (iconv_state *st : lower_)
            st->via_iconvstr = fast_->via_iconvstr;
    }
    ~differ()
    {
        for (iconv_state *st : {fast_, ref_})
            if (st != OPEN_FAILED && st != nullptr)
                _icv_close(st);
        for (iconv_state *st : lower_)
            _icv_close(st);
    }
    differ(const differ &) = delete;
    differ &operator=(const differ &) = delete;

    /* One converting call on both states with in[0..len) and room bytes of
     * output. Returns the bytes consumed; false in ok() after a difference. */
    size_t convert(const unsigned char *in, size_t len, size_t room)
    {
        if (!ok())
            return 0;
        const bool fast = icv_module_fast_path(fast_) != nullptr;
        stats_.calls++;
        stats_.fast_calls += fast ? 1 : 0;
        outcome a = call(fast_, in, len, room, CHOSEN, out_[0]);
        outcome b = call(ref_, in, len, room, GENERIC, out_[1]);
        compare(fast_, a, b, fast ? "converting call (specialised loop)" : "converting call (declined)");
        for (size_t k = 0; k < lower_.size() && ok(); k++) {
            iconv_state *const st = lower_[k];
            const bool other = build_below(icv_module_fast_path(st), k + 1) != nullptr;
            if (k + 1 == lower_.size())
                stats_.baseline_calls += other ? 1 : 0;
            outcome c = call(st, in, len, room, static_cast<long>(k + 1), out_[2]);
            compare(st, c, b,
                    other ? "converting call (a build below)" : "converting call (a state for a build below)");
        }
        return len - a.in_left;
    }

    /* The end-of-input call on both, with or without an output buffer. */
    void finish(size_t room, bool with_buffer)
    {
        if (!ok())
            return;
        outcome a = reset(fast_, room, with_buffer, out_[0]);
        outcome b = reset(ref_, room, with_buffer, out_[1]);
        compare(fast_, a, b, "end-of-input call");
        for (iconv_state *st : lower_)
            compare(st, reset(st, room, with_buffer, out_[2]), b, "end-of-input call (a state for a build below)");
    }

    void set_flags(uint32_t flags)
    {
        int v = static_cast<int>(flags);
        for (iconv_state *st : {fast_, ref_})
            if (st != nullptr)
                _icv_iconvctl(st, CTL_SET_FLAGS, &v);
        for (iconv_state *st : lower_)
            _icv_iconvctl(st, CTL_SET_FLAGS, &v);
    }

    bool ok() const { return failure_.empty(); }
    bool runs_baseline() const { return !lower_.empty(); }
    const std::string &failure() const { return failure_; }
    const stats &counts() const { return stats_; }
    iconv_state *fast_state() const { return fast_; }

private:
    static constexpr size_t SLACK = 16;
    static inline iconv_state *const OPEN_FAILED = reinterpret_cast<iconv_state *>(-1);

    /* How a call is made: GENERIC, the generic loop alone; CHOSEN, the
     * default path (the build of the loop the processor takes, or the
     * generic loop); k from 1 on, the same with the build k below it. */
    static constexpr int GENERIC = -1, CHOSEN = 0;

    /* The build depth below loop (null past the last). */
    static fast_iconv_fn build_below(fast_iconv_fn loop, size_t depth)
    {
        for (; loop != nullptr && depth > 0; depth--)
            loop = icv_module_build_below(loop);
        return loop;
    }

    /* What _generic_iconv does for a call with input, with the build depth
     * below the loop's chosen one in its place. */
    static size_t lower_iconv(iconv_state *st, size_t depth, char **in, size_t *inleft, char **out, size_t *outleft)
    {
        const fast_iconv_fn loop = icv_module_fast_path(st);
        if (loop == nullptr)
            return generic_iconv_loop(st, in, inleft, out, outleft);
        const fast_iconv_fn lower = build_below(loop, depth);
        return (lower != nullptr ? lower : loop)(st, in, inleft, out, outleft);
    }

    /* The output buffer of a call: room bytes and the slack behind them,
     * filled with a pattern that shows every byte written. */
    static outcome fresh_output(call_buffer &buf, size_t room)
    {
        outcome o;
        o.out_size = room + SLACK;
        unsigned char *out = buf.get(o.out_size);
        memset(out, 0xA5, o.out_size);
        o.out = out;
        return o;
    }

    outcome call(iconv_state *st, const unsigned char *in, size_t len, size_t room, long how, call_buffer &out)
    {
        /* A copy of exactly len bytes, so that a sanitizer sees any read
         * past them and no call sees what another wrote there. */
        char *const ib = reinterpret_cast<char *>(in_.get(len));
        if (len > 0)
            memcpy(ib, in, len);
        outcome o = fresh_output(out, room);
        char *ip = ib;
        char *op = reinterpret_cast<char *>(const_cast<unsigned char *>(o.out));
        size_t il = len, ol = room;
        errno = 0;
        o.result = how == GENERIC  ? generic_iconv_loop(st, &ip, &il, &op, &ol)
                   : how == CHOSEN ? _generic_iconv(st, &ip, &il, &op, &ol)
                                   : lower_iconv(st, static_cast<size_t>(how), &ip, &il, &op, &ol);
        o.err = errno;
        o.in_left = il;
        o.out_left = ol;
        if (ip != ib + (len - il) || op != reinterpret_cast<const char *>(o.out) + (room - ol))
            o.result = 0xBADBAD; /* pointers and counts disagree */
        return o;
    }

    static outcome reset(iconv_state *st, size_t room, bool with_buffer, call_buffer &out)
    {
        outcome o = fresh_output(out, room);
        char *op = reinterpret_cast<char *>(const_cast<unsigned char *>(o.out));
        size_t ol = room;
        errno = 0;
        o.result = with_buffer ? _generic_iconv(st, nullptr, nullptr, &op, &ol)
                               : _generic_iconv(st, nullptr, nullptr, nullptr, nullptr);
        o.err = errno;
        o.out_left = with_buffer ? ol : 0;
        return o;
    }

    void note(const char *what, const char *field, long long a, long long b)
    {
        if (!failure_.empty())
            return;
        char buf[256];
        snprintf(buf, sizeof buf, "%s: %s differs: default path %lld, generic loop %lld", what, field, a, b);
        failure_ = buf;
    }

    /* st (the state behind a) against the reference. */
    void compare(const iconv_state *st, const outcome &a, const outcome &b, const char *what)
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
        if (memcmp(a.out, b.out, a.out_size < b.out_size ? a.out_size : b.out_size) != 0)
            for (size_t i = 0;; i++)
                if (a.out[i] != b.out[i]) {
                    note(what, "output buffer byte at offset", static_cast<long long>(i), static_cast<long long>(i));
                    break;
                }
        compare_states(st, what);
    }

    void compare_states(const iconv_state *st, const char *what)
    {
        const iconv_state &a = *st, &b = *ref_;
        auto field = [&](const char *name, long long x, long long y) {
            if (x != y)
                note(what, name, x, y);
        };
        field("_errno", a._errno, b._errno);
        field("conv_flags", a.conv_flags, b.conv_flags);
        field("non_id_count", static_cast<long long>(a.non_id_count), static_cast<long long>(b.non_id_count));
        field("from_wchar", a.from_wchar, b.from_wchar);
        field("to_wchar", a.to_wchar, b.to_wchar);
        field("request7_value", a.request7_value, b.request7_value);
        field("via_iconvstr", a.via_iconvstr, b.via_iconvstr);
        field("compose_mode", a.compose_mode, b.compose_mode);
        field("compose_buf_len", a.compose_buf_len, b.compose_buf_len);
        field("compose_buf", memcmp(a.compose_buf, b.compose_buf, sizeof a.compose_buf), 0);
        field("hex_buf_len", a.hex_buf_len, b.hex_buf_len);
        field("hex_buf", memcmp(a.hex_buf, b.hex_buf, sizeof a.hex_buf), 0);
        field("bad_bytes_len", static_cast<long long>(a.bad_bytes_len), static_cast<long long>(b.bad_bytes_len));
        field("bad_bytes", memcmp(a.bad_bytes, b.bad_bytes, sizeof a.bad_bytes), 0);
        compare_records("reader", a.from_enc, b.from_enc, a.from_enc_udata, b.from_enc_udata, field);
        compare_records("writer", a.to_enc, b.to_enc, a.to_enc_udata, b.to_enc_udata, field);
    }

    /* A reader's or writer's record, as its encoding defines it. */
    template <typename field_fn>
    static void compare_records(const char *role, const encoding_desc *da, const encoding_desc *db, const void *ra,
                                const void *rb, field_fn &field)
    {
        /* The field's name is put together only for a difference. */
        auto record_field = [&](const char *what, long long x, long long y) {
            if (x == y)
                return;
            char name[64];
            snprintf(name, sizeof name, "%s %s", role, what);
            field(name, x, y);
        };
        record_field("encoding", da == db, 1);
        if (da == &hzgb2312_desc) {
            const hz_udata &ha = *static_cast<const hz_udata *>(ra);
            const hz_udata &hb = *static_cast<const hz_udata *>(rb);
            /* Packed, so that a difference shows; byte for byte, so that none hides. */
            record_field("state (packed)", hz_pack_states(&ha.curr_states), hz_pack_states(&hb.curr_states));
            record_field("state", memcmp(&ha.curr_states, &hb.curr_states, sizeof(hz_states)), 0);
            record_field("snapshot (packed)", hz_pack_states(&ha.saved_states), hz_pack_states(&hb.saved_states));
            record_field("snapshot", memcmp(&ha.saved_states, &hb.saved_states, sizeof(hz_states)), 0);
        } else if (da == &ucs4le_desc) {
            const unicode_udata &ua = *static_cast<const unicode_udata *>(ra);
            const unicode_udata &ub = *static_cast<const unicode_udata *>(rb);
            record_field("endianness_set", ua.endianness_set, ub.endianness_set);
            record_field("little_endian", ua.little_endian, ub.little_endian);
            record_field("bom_done", ua.bom_done, ub.bom_done);
        } else {
            /* an encoding without a record of its own */
            record_field("record present", ra != nullptr, rb != nullptr);
        }
    }

    iconv_state *fast_ = nullptr;
    iconv_state *ref_ = nullptr;
    call_buffer in_;
    call_buffer out_[3];               /* of the default path, the generic loop, a build below */
    std::vector<iconv_state *> lower_; /* [k]: run through the build k + 1 below the loop chosen */
    std::string failure_;
    stats stats_;
};

/* Output room for one call: mostly small, so that every character boundary
 * meets a full buffer somewhere, sometimes ample. */
inline size_t pick_room(choices &c, size_t input_len)
{
    switch (c.pick(6)) {
    case 0:
        return c.pick(4);
    case 1:
    case 2:
        return c.pick(40);
    case 3:
        return 4 * (1 + c.pick(16));
    default:
        return 24 * input_len + 64;
    }
}

/* Drives a whole scenario: the host hands the input in chunks, carries what
 * a call did not consume into the next call, skips a byte after EILSEQ now
 * and then, changes the behaviour bits between calls now and then, and ends
 * with the end-of-input call. Returns false on the first difference. Any
 * differ with convert, finish, set_flags and ok will do. */
template <typename Differ>
bool run_scenario(Differ &d, const std::vector<unsigned char> &text, choices &c, size_t max_calls = 400)
{
    size_t pos = 0;
    size_t calls = 0;
    while (pos < text.size() && calls < max_calls && d.ok()) {
        calls++;
        switch (c.pick(16)) {
        case 0: /* a host that skips the byte in front of it */
            pos++;
            continue;
        case 1:
            d.set_flags(pick_flags(c));
            continue;
        case 2:
            d.finish(c.pick(3) == 0 ? 0 : 64, c.pick(4) != 0);
            continue;
        default:
            break;
        }
        const size_t left = text.size() - pos;
        size_t len;
        switch (c.pick(4)) {
        case 0:
            len = left;
            break;
        case 1:
            len = c.pick(4);
            break;
        default:
            len = c.pick(static_cast<unsigned>(left < 64 ? left : 64) + 1);
            break;
        }
        if (len > left)
            len = left;
        const size_t consumed = d.convert(text.data() + pos, len, pick_room(c, len));
        pos += consumed;
        if (consumed == 0 && len == left && c.pick(2) == 0)
            pos++; /* stuck in front of something the host gives up on */
    }
    d.finish(c.pick(3) == 0 ? 2 : 64, true);
    return d.ok();
}

/* One input cut at cut: the first call gets the bytes before the cut with
 * room bytes of output, the host carries what it did not consume into a
 * call with ample room, then into one more with room bytes if any is left,
 * and ends with the end-of-input call. */
template <typename Differ>
void run_split(Differ &d, const std::vector<unsigned char> &text, size_t cut, size_t room)
{
    size_t pos = d.convert(text.data(), cut, room);
    pos += d.convert(text.data() + pos, text.size() - pos, 4096);
    if (pos < text.size())
        pos += d.convert(text.data() + pos, text.size() - pos, room);
    d.finish(room, true);
}

/* HZ-like text: mostly what encoders write, with every kind of trouble the
 * reader knows mixed in. */
inline std::vector<unsigned char> make_text(choices &c, size_t tokens)
{
    std::vector<unsigned char> t;
    bool gb = false;
    auto put = [&](std::initializer_list<unsigned char> bytes) { t.insert(t.end(), bytes); };
    auto from = [&](const char *set) {
        return static_cast<unsigned char>(set[c.pick(static_cast<unsigned>(strlen(set)))]);
    };
    for (size_t i = 0; i < tokens; i++) {
        const unsigned k = c.pick(100);
        if (!gb) {
            if (k < 45) {
                const unsigned n = 1 + c.pick(20);
                for (unsigned j = 0; j < n; j++) {
                    const unsigned char ch = static_cast<unsigned char>(0x20 + c.pick(0x60));
                    t.push_back(ch == '~' ? 'x' : ch);
                }
            } else if (k < 70) {
                put({'~', '{'});
                gb = true;
            } else if (k < 76) {
                put({'\n'});
            } else if (k < 80) {
                put({'~', '~'});
            } else if (k < 83) {
                t.push_back(static_cast<unsigned char>(c.pick(0x20))); /* controls, NUL */
            } else if (k < 86) {
                t.push_back(static_cast<unsigned char>(0x80 + c.pick(0x80)));
            } else if (k < 89) {
                put({'~', static_cast<unsigned char>(c.pick(256))});
            } else if (k < 90) {
                put({'~'});
            } else if (k < 91) {
                put({'~', '\n'}); /* a line continuation */
            } else if (k < 94) {
                put({'I', 'L', '-', '-', from("0123456789ABCDEF"), from("0123456789ABCDEFabcdefxy")});
            } else if (k < 96) {
                put({'N', 'I', '-', '-', from("0123456789ABCDEF"), from("0123456789ABCDEF")});
            } else {
                put({'~', '}'});
            }
        } else {
            if (k < 55) {
                const unsigned n = 1 + c.pick(16);
                for (unsigned j = 0; j < n; j++) {
                    /* mostly level 1 hanzi, which are all mapped */
                    const unsigned row = c.pick(5) ? 0x30 + c.pick(0x28) : 0x21 + c.pick(0x57);
                    put({static_cast<unsigned char>(row), static_cast<unsigned char>(0x21 + c.pick(0x5E))});
                }
            } else if (k < 75) {
                put({'~', '}'});
                gb = false;
            } else if (k < 80) {
                put({'~', '\n'});
            } else if (k < 84) {
                t.push_back(static_cast<unsigned char>(0x21 + c.pick(0x57))); /* a lone row byte */
            } else if (k < 87) {
                put({static_cast<unsigned char>(0x2A + c.pick(6)),
                     static_cast<unsigned char>(0x21 + c.pick(0x5E))}); /* empty rows */
            } else if (k < 90) {
                put({static_cast<unsigned char>(0x21 + c.pick(0x57)), static_cast<unsigned char>(c.pick(256))});
            } else if (k < 93) {
                t.push_back(static_cast<unsigned char>(c.pick(256)));
            } else if (k < 96) {
                put({'~', static_cast<unsigned char>("{~x\0"[c.pick(4)])});
            } else {
                put({'~'});
            }
        }
    }
    return t;
}

/* Text of code points, each written by put(u): mostly what a decoder of
 * Chinese text writes (ASCII runs with tildes and newlines, runs of GB2312
 * characters), with NUL and controls, characters GB2312 lacks, code points
 * anywhere in the BMP and the letters of hex escapes mixed in; twelve in a
 * hundred tokens are own(j), j in 0..11, the trouble of the encoding's own
 * byte forms. */
template <typename put_fn, typename own_fn>
void make_code_point_text(choices &c, size_t tokens, put_fn put, own_fn own)
{
    static const uint32_t UNMAPPED[] = {0x80,   0xA0,   0xA3,   0x2015, 0x30FB, 0x20AC,
                                        0x4DFF, 0x9FA6, 0xE815, 0xFFE6, 0xFFFD};
    for (size_t i = 0; i < tokens; i++) {
        const unsigned k = c.pick(100);
        if (k < 30) {
            const unsigned n = 1 + c.pick(24);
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
            put(0x80 + c.pick(0xFF80)); /* anywhere in the BMP above ASCII */
        } else if (k < 93) {
            own(k - 81);
        } else if (k < 96) {
            for (const char *s = c.pick(2) ? "IL--" : "NI--"; *s; s++)
                put(static_cast<unsigned char>(*s));
            put("0123456789ABCDEF"[c.pick(16)]);
            put("0123456789ABCDEFabx~"[c.pick(20)]);
        } else {
            put(0);
        }
    }
}

/* UCS-4LE text, its own trouble: byte-order marks, values the reader
 * rejects, characters above the BMP, any 32-bit value, and stray bytes
 * that put every later character off its four-byte boundary. */
inline std::vector<unsigned char> make_ucs4_text(choices &c, size_t tokens)
{
    std::vector<unsigned char> t;
    auto put = [&](uint32_t u) {
        for (int i = 0; i < 4; i++)
            t.push_back(static_cast<unsigned char>(u >> (8 * i)));
    };
    static const uint32_t REJECTED[] = {0xFFFE, 0xFFFF,      0xD800,      0xDBFF,     0xDC00,
                                        0xDFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFE0000u};
    static const uint32_t ACCEPTED_ABOVE_BMP[] = {0x10000, 0x1F600, 0x10FFFF, 0x110000, 0x7FFFFFFF};
    make_code_point_text(c, tokens, put, [&](unsigned j) {
        if (j < 3)
            put(0xFEFF);
        else if (j < 6)
            put(REJECTED[c.pick(sizeof REJECTED / sizeof REJECTED[0])]);
        else if (j < 8)
            put(ACCEPTED_ABOVE_BMP[c.pick(sizeof ACCEPTED_ABOVE_BMP / sizeof ACCEPTED_ABOVE_BMP[0])]);
        else if (j < 10)
            put(static_cast<uint32_t>(c.pick(65536)) << 16 | c.pick(65536));
        else
            t.push_back(static_cast<unsigned char>(c.pick(256))); /* off the boundary from here */
    });
    return t;
}

/* UTF-8 text, its own trouble: characters above the BMP, the byte-order
 * mark and noncharacters, and ill-formed bytes: overlong forms (of mapped
 * code points too), surrogates, cut and broken sequences, impossible
 * bytes. */
inline std::vector<unsigned char> make_utf8_text(choices &c, size_t tokens)
{
    std::vector<unsigned char> t;
    auto put = [&](uint32_t u) {
        const std::string bytes = utf8_of(u);
        t.insert(t.end(), bytes.begin(), bytes.end());
    };
    static const uint32_t SPECIAL[] = {0xFEFF, 0xFFFE, 0xFFFF};
    static const std::vector<unsigned char> ILL_FORMED[] = {{0xE0, 0x82, 0xB7},
                                                            {0xC0, 0xAF},
                                                            {0xC1, 0xBF},
                                                            {0xE0, 0x80, 0xFE},
                                                            {0xED, 0xA0, 0x80},
                                                            {0xED, 0xBF, 0xBF},
                                                            {0xE5, 0x95},
                                                            {0xE5},
                                                            {0xC2},
                                                            {0x80},
                                                            {0xBF},
                                                            {0xF0, 0x9F, 0x98},
                                                            {0xF4, 0x90, 0x80, 0x80},
                                                            {0xF5},
                                                            {0xFF},
                                                            {0xE5, 0x41},
                                                            {0xE5, 0xE5, 0x95, 0x8A},
                                                            {0xF0, 0x80, 0x80, 0x80}};
    make_code_point_text(c, tokens, put, [&](unsigned j) {
        if (j < 2) {
            put(0x10000 + c.pick(0x100000));
        } else if (j < 4) {
            put(SPECIAL[c.pick(sizeof SPECIAL / sizeof SPECIAL[0])]);
        } else {
            const std::vector<unsigned char> &b = ILL_FORMED[c.pick(sizeof ILL_FORMED / sizeof ILL_FORMED[0])];
            t.insert(t.end(), b.begin(), b.end());
        }
    });
    return t;
}

/* EUC-CN text: mostly what Chinese text holds (ASCII runs with tildes and
 * newlines, runs of pairs from the full rows and from the others), with
 * everything else the reader knows mixed in: pairs in empty cells and in
 * rows past the table, first bytes of a pair alone or before a byte that
 * cannot follow, bytes that start nothing, NUL and controls, escapes. */
inline std::vector<unsigned char> make_euccn_text(choices &c, size_t tokens)
{
    std::vector<unsigned char> t;
    auto put_pair = [&](unsigned row, unsigned col) {
        t.push_back(static_cast<unsigned char>(row));
        t.push_back(static_cast<unsigned char>(col));
    };
    for (size_t i = 0; i < tokens; i++) {
        const unsigned k = c.pick(100);
        if (k < 30) {
            const unsigned n = 1 + c.pick(24);
            for (unsigned j = 0; j < n; j++)
                t.push_back(static_cast<unsigned char>(0x20 + c.pick(0x5F))); /* tilde included */
        } else if (k < 55) {
            const unsigned n = 1 + c.pick(20);
            for (unsigned j = 0; j < n; j++)
                put_pair(0xB0 + c.pick(0x48), 0xA1 + c.pick(0x5E));
        } else if (k < 65) {
            const unsigned n = 1 + c.pick(8);
            for (unsigned j = 0; j < n; j++)
                put_pair(0xA1 + c.pick(0x0F), 0xA1 + c.pick(0x5E)); /* symbol rows, gaps included */
        } else if (k < 70) {
            t.push_back('\n');
        } else if (k < 73) {
            t.push_back('~');
        } else if (k < 76) {
            t.push_back(static_cast<unsigned char>(c.pick(0x20))); /* controls, NUL */
        } else if (k < 80) {
            put_pair(0xF8 + c.pick(7), 0xA1 + c.pick(0x5E)); /* past the last row */
        } else if (k < 85) {
            t.push_back(static_cast<unsigned char>(0xA1 + c.pick(0x5E))); /* a first byte, then whatever */
        } else if (k < 89) {
            const unsigned char starts_nothing[] = {0x80, 0x8E, 0x8F, 0xA0, 0xFF};
            t.push_back(starts_nothing[c.pick(sizeof starts_nothing)]);
        } else if (k < 93) {
            t.push_back(static_cast<unsigned char>(0x80 + c.pick(0x80)));
        } else if (k < 97) {
            const char *prefix = c.pick(2) ? "IL--" : "NI--";
            t.insert(t.end(), prefix, prefix + 4);
            t.push_back(static_cast<unsigned char>("0123456789ABCDEF"[c.pick(16)]));
            t.push_back(static_cast<unsigned char>("0123456789ABCDEFabx~"[c.pick(20)]));
        } else {
            t.push_back(0);
        }
    }
    return t;
}

/* The encoding the linked module reads. */
inline const encoding_desc *linked_reader()
{
    iconv_state *st = _icv_open_attr(0, nullptr);
    if (st == reinterpret_cast<iconv_state *>(-1))
        return nullptr;
    const encoding_desc *from = st->from_enc;
    _icv_close(st);
    return from;
}

/* Text for a reader: HZ-like, UCS-4LE, EUC-CN or UTF-8 text. */
inline std::vector<unsigned char> make_text_for(const encoding_desc *reader, choices &c, size_t tokens)
{
    if (reader == &hzgb2312_desc)
        return make_text(c, tokens);
    if (reader == &euccn_desc)
        return make_euccn_text(c, tokens);
    return reader == &ucs4le_desc ? make_ucs4_text(c, tokens) : make_utf8_text(c, tokens);
}

} // namespace fpdiff

#endif
