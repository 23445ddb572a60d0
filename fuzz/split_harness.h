/*
 * What the two conversion fuzz targets share: reading a conversion plan
 * (behaviour bits, input chunking, output room per call) from the fuzz
 * input, running the conversion once in one call and once cut up by the
 * plan the way a host drives it, checking every call's results, and
 * comparing the two runs.
 *
 * Every buffer handed to the module is a heap block of exactly the size
 * given, so AddressSanitizer sees any read or write past it. A finding ends
 * the run through abort() after a report on stderr.
 */
#ifndef FUZZ_SPLIT_HARNESS_H
#define FUZZ_SPLIT_HARNESS_H

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/held_plugin.h"
#include "generic_iconv/generic_iconv.h"

namespace fuzz {

/* The longest input the plan-driven targets take: longer ones add run time,
 * not ground. */
constexpr size_t MAX_PLAN_INPUT = 8192;

/* Room that fits whatever one call can write for an input of n bytes: a
 * byte becomes at most one 24-byte escape (a 4-byte UCS-4 unit at most 26
 * bytes of HZ), plus held codes and shift sequences. */
inline size_t ample_room(size_t n)
{
    return 32 * n + 1024;
}

/* Behaviour bits, one bit of the fuzz input each: every bit the module
 * knows, one it ignores, and the top bit. */
constexpr uint32_t FLAG_CHOICES[] = {
    STR_IGNORE_NUL, STR_REPLACE_INVALID, ILLEGAL_DISCARD,    ILLEGAL_REPLACE_HEX,  ILLEGAL_HEX_TO_BYTE,
    NON_ID_DISCARD, NON_ID_REPLACE_HEX,  NON_ID_HEX_TO_BYTE, NON_ID_TRANSLITERATE, 0x10u,
    0x80000000u};

inline bool restores_hex(uint32_t flags)
{
    return flags & (ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE);
}

inline bool has_illegal_policy(uint32_t flags)
{
    return flags & (ILLEGAL_DISCARD | STR_REPLACE_INVALID | ILLEGAL_REPLACE_HEX);
}

/* Hex replacement is the illegal-input policy in effect. */
inline bool replaces_illegal_with_hex(uint32_t flags)
{
    return (flags & ILLEGAL_REPLACE_HEX) && !(flags & (ILLEGAL_DISCARD | STR_REPLACE_INVALID));
}

struct plan {
    uint32_t flags = 0;
    std::vector<size_t> chunks; /* input piece sizes, used in turn; 0: an empty call */
    std::vector<size_t> rooms;  /* output room of each call, used in turn */
    std::string input;
};

/* The control values come from the end of the fuzz input, the text to
 * convert is what remains (FuzzedDataProvider's order). */
inline plan read_plan(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    plan p;
    const uint16_t bits = fdp.ConsumeIntegral<uint16_t>();
    for (size_t i = 0; i < sizeof FLAG_CHOICES / sizeof FLAG_CHOICES[0]; i++)
        if (bits & (1u << i))
            p.flags |= FLAG_CHOICES[i];
    const int nchunks = fdp.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < nchunks; i++)
        p.chunks.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 40));
    const int nrooms = fdp.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < nrooms; i++) {
        const size_t v = fdp.ConsumeIntegralInRange<size_t>(0, 255);
        p.rooms.push_back(v < 200 ? v : 4096);
    }
    p.input = fdp.ConsumeRemainingBytesAsString();
    return p;
}

/* The same plan with the input handed over one byte per call. */
inline plan byte_by_byte(const plan &p)
{
    plan b = p;
    b.chunks = {1};
    return b;
}

/* One call of the module, as the harness saw it. Offsets are absolute: into
 * the whole input, and into everything the run has written. */
struct call_record {
    bool reset = false;
    size_t in_before = 0, in_after = 0;
    size_t out_before = 0, out_after = 0;
    size_t result = 0;
    int err = 0;
};

/* How a run ended. */
struct outcome {
    std::string out;   /* every byte written, end-of-input call included */
    int err = 0;       /* 0, or EILSEQ / EINVAL: why the input was not used up */
    size_t stop = 0;   /* input consumed when the run stopped */
    size_t result = 0; /* the result of the one call (reference run only) */
    std::vector<call_record> calls;
};

using open_fn = iconv_state *(*)(uint32_t flags);
using iconv_fn = size_t (*)(iconv_state *, char **, size_t *, char **, size_t *);
using close_fn = void (*)(iconv_state *);

/* The entry points a run goes through, and what the target checks on each
 * call's written bytes. */
struct module_calls {
    open_fn open;
    iconv_fn iconv;
    close_fn close;
    std::function<void(const call_record &, const char *written)> on_call;
};

/* One converting call with input[pos, pos + len) and the given room, or an
 * end-of-input call when reset is set; checks what every call must keep. */
inline call_record do_call(const module_calls &m, iconv_state *st, const std::string &input, size_t pos, size_t len,
                           size_t room, bool reset, std::string &out)
{
    std::unique_ptr<char[]> in(new char[len ? len : 1]);
    if (len)
        memcpy(in.get(), input.data() + pos, len);
    std::unique_ptr<char[]> ob(new char[room ? room : 1]);
    char *ip = in.get(), *op = ob.get();
    size_t il = len, ol = room;

    errno = -1;
    const size_t r = reset ? m.iconv(st, nullptr, nullptr, &op, &ol) : m.iconv(st, &ip, &il, &op, &ol);
    const int e = errno;

    call_record c;
    c.reset = reset;
    c.result = r;
    c.in_before = pos;
    c.in_after = pos + (len - il);
    c.out_before = out.size();
    c.out_after = out.size() + (room - ol);
    c.err = r == (size_t)-1 ? e : 0;

    FUZZ_CHECK(il <= len && ip == in.get() + (len - il), "input pointer and count disagree");
    FUZZ_CHECK(ol <= room && op == ob.get() + (room - ol), "output pointer and count disagree");
    if (r == (size_t)-1) {
        FUZZ_CHECK(e == E2BIG || e == EILSEQ || e == EINVAL, "failed call with errno %d", e);
        FUZZ_CHECK(st->_errno == e, "_errno %d but errno %d", st->_errno, e);
        FUZZ_CHECK(!reset || e == E2BIG, "reset failed with errno %d", e);
    } else {
        FUZZ_CHECK(st->_errno == 0, "successful call leaves _errno %d", st->_errno);
        if (!reset) {
            FUZZ_CHECK(e == 0, "successful call leaves errno %d", e);
            FUZZ_CHECK(il == 0, "successful call leaves %zu bytes of input", il);
        } else {
            FUZZ_CHECK(r == 0, "reset returned %zu", r);
        }
    }
    if (len == 0 && !reset)
        FUZZ_CHECK(r == 0 && ol == room, "a call without input did something");

    out.append(ob.get(), room - ol);
    if (m.on_call)
        m.on_call(c, out.data() + c.out_before);
    return c;
}

/* The end-of-input call, repeated with more room while it finds too little. */
inline void finish(const module_calls &m, iconv_state *st, const std::string &input, outcome &o,
                   const std::vector<size_t> &rooms, size_t &room_i)
{
    for (int tries = 0;; tries++) {
        size_t room = rooms[room_i++ % rooms.size()];
        call_record c = do_call(m, st, input, 0, 0, room, true, o.out);
        o.calls.push_back(c);
        if (c.err == 0)
            return;
        if (c.out_after == c.out_before) {
            c = do_call(m, st, input, 0, 0, ample_room(0), true, o.out);
            o.calls.push_back(c);
            FUZZ_CHECK(c.err == 0, "reset fails with ample room");
            return;
        }
        FUZZ_CHECK(tries < 1000, "reset makes no end");
    }
}

/* The whole input in one call with ample room, then the end of input. */
inline outcome run_whole(const module_calls &m, uint32_t flags, const std::string &input)
{
    outcome o;
    iconv_state *st = m.open(flags);
    FUZZ_CHECK(st != reinterpret_cast<iconv_state *>(-1), "open failed");
    const call_record c = do_call(m, st, input, 0, input.size(), ample_room(input.size()), false, o.out);
    o.calls.push_back(c);
    FUZZ_CHECK(c.err != E2BIG || input.empty(), "E2BIG with ample room");
    o.err = c.err;
    o.stop = c.in_after;
    o.result = c.result;
    const std::vector<size_t> ample = {ample_room(0)};
    size_t room_i = 0;
    finish(m, st, input, o, ample, room_i);
    m.close(st);
    return o;
}

/* The input cut into the plan's pieces, each call with the plan's next
 * output room; as a host does, unconsumed input is carried into the next
 * call and a full output buffer is drained and the call repeated. A call
 * that fails with E2BIG without any progress is repeated with ample room:
 * it must then progress. */
inline outcome run_split(const module_calls &m, const plan &p)
{
    outcome o;
    iconv_state *st = m.open(p.flags);
    FUZZ_CHECK(st != reinterpret_cast<iconv_state *>(-1), "open failed");
    const std::string &in = p.input;
    size_t pos = 0, fed = 0, chunk_i = 0, room_i = 0;
    bool stopped = false;
    while (!stopped && fed < in.size()) {
        size_t piece = p.chunks[chunk_i++ % p.chunks.size()];
        if (piece == 0) {
            o.calls.push_back(do_call(m, st, in, pos, 0, p.rooms[room_i++ % p.rooms.size()], false, o.out));
            piece = 1;
        }
        fed = std::min(in.size(), fed + piece);
        for (int calls = 0;; calls++) {
            FUZZ_CHECK(calls < 100000, "conversion makes no end");
            call_record c = do_call(m, st, in, pos, fed - pos, p.rooms[room_i++ % p.rooms.size()], false, o.out);
            o.calls.push_back(c);
            if (c.err == E2BIG && c.in_after == c.in_before && c.out_after == c.out_before) {
                c = do_call(m, st, in, pos, fed - pos, ample_room(fed - pos), false, o.out);
                o.calls.push_back(c);
                FUZZ_CHECK(c.err != E2BIG, "E2BIG with ample room");
            }
            pos = c.in_after;
            if (c.err == E2BIG)
                continue;
            if (c.err == EILSEQ) {
                o.err = EILSEQ;
                stopped = true;
            }
            break; /* used up, or EINVAL: the rest waits for more input */
        }
    }
    if (!stopped)
        o.err = pos < in.size() ? EINVAL : 0;
    o.stop = pos;
    finish(m, st, in, o, p.rooms, room_i);
    m.close(st);
    return o;
}

/* Whether s is made of whole copies of the given units. */
inline bool made_of(const std::string &s, const std::vector<std::string> &units)
{
    size_t i = 0;
    while (i < s.size()) {
        bool found = false;
        for (const std::string &u : units)
            if (s.compare(i, u.size(), u) == 0) {
                i += u.size();
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

/* The one intended difference between a cut and an uncut stream: a call
 * that ends right after shift sequences (or other units that carry no
 * character, such as byte order marks) consumes them, so the cut run may
 * stop later by whole such units. The bytes written are the same, hex
 * replacements included: a replacement holds only a character's own bytes
 * and the shift its mode is due, whatever calls the stream was cut into. */
inline void compare_runs(const plan &p, const outcome &whole, const outcome &split,
                         const std::vector<std::string> &no_char_units)
{
    FUZZ_CHECK(whole.err == split.err, "one call ends with %d, the cut run with %d", whole.err, split.err);
    FUZZ_CHECK(split.stop >= whole.stop && made_of(p.input.substr(whole.stop, split.stop - whole.stop), no_char_units),
               "one call stops at %zu, the cut run at %zu", whole.stop, split.stop);
    FUZZ_CHECK(whole.out == split.out, "outputs differ: %zu bytes in one call, %zu cut", whole.out.size(),
               split.out.size());
}

/* What every module's target does with its input: reads the plan (none
 * when the input is longer than any plan), makes the target's model of it
 * (model_of(flags, input), whose err and stop say how one call ends), and
 * runs the input whole, then cut as the plan says and one byte a call,
 * each compared with the whole run. checked(p, md, run) runs a conversion
 * (run(m), with the target's module_calls m) under the target's per-call
 * checks and returns its outcome; check_whole(md, whole) adds the target's
 * own checks of the whole run. */
template <typename ModelOf, typename Checked, typename CheckWhole>
int test_plan(const uint8_t *data, size_t size, ModelOf model_of, Checked checked, CheckWhole check_whole,
              const std::vector<std::string> &no_char_units)
{
    if (size > MAX_PLAN_INPUT)
        return 0;
    const plan p = read_plan(data, size);
    const auto md = model_of(p.flags, p.input);
    const outcome whole = checked(p, md, [&](const module_calls &m) { return run_whole(m, p.flags, p.input); });
    FUZZ_CHECK(whole.err == md.err && whole.stop == md.stop, "one call ends with %d at %zu, the model says %d at %zu",
               whole.err, whole.stop, md.err, md.stop);
    check_whole(md, whole);
    const plan bytewise = byte_by_byte(p);
    for (const plan *sp : {&p, &bytewise}) {
        const outcome split = checked(p, md, [&](const module_calls &m) { return run_split(m, *sp); });
        compare_runs(*sp, whole, split, no_char_units);
    }
    return 0;
}

} // namespace fuzz

#endif
