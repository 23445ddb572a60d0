/*
 * A glibc gconv module: HZ-GB2312 to glibc's INTERNAL encoding and back,
 * driven by the generic engine with the HZ-GB2312 and UCS-4LE descriptors,
 * and HZ-GB2312 to and from EUC-CN, and to UTF-8 and UCS-4LE, directly
 * (direct_steps.cpp), so that every program using iconv(3) or iconv(1) can
 * use our converter when GCONV_PATH names the folder holding this module
 * and gconv-modules.
 *
 * The protocol, from <gconv.h> and experiments with glibc's iconv:
 *
 * - gconv_init(step) runs once for every step glibc builds for a pair of
 *   names; glibc caches such steps and shares them among all descriptors for
 *   that pair, so nothing of one conversion may live in the step. The
 *   direction comes from __from_name / __to_name; __GCONV_NOCONV refuses the
 *   step, and iconv_open then fails with EINVAL. gconv_end(step) undoes it.
 * - Each descriptor has its own step data, and *__statep (an __mbstate_t,
 *   zeroed by iconv_open) is the only per-conversion memory. There is no
 *   per-descriptor constructor or destructor, so the module allocates
 *   nothing: every call builds an engine state on its stack from *__statep
 *   and stores it back. Only the HZ shift state must survive between calls;
 *   it goes into __count above the three low bits (which hold the bytes of a
 *   stored incomplete character by glibc's convention), 0 being the initial
 *   state, as mbsinit expects.
 * - gconv(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
 *   consume_incomplete) converts [*inptrp, inend) into data->__outbuf ..
 *   data->__outbufend, or into *outbufstart when glibc calls a step for its
 *   own purposes; then the end of the output goes back there and no further
 *   step runs. Results: __GCONV_EMPTY_INPUT, all input consumed;
 *   __GCONV_FULL_OUTPUT; __GCONV_INCOMPLETE_INPUT, the input ends inside a
 *   character (EINVAL); __GCONV_ILLEGAL_INPUT (EILSEQ), with *inptrp at the
 *   bad character itself, past the shift sequences in front of it, and the
 *   state with those in effect, as glibc's stateful decoders leave it. iconv(3) aborts on any other result of a
 *   converting call, so no other is ever returned from one.
 * - The last step (__GCONV_IS_LAST in data->__flags) leaves the end of its
 *   output in data->__outbuf. Any other step fills its own buffer, hands it
 *   to the next step (step + 1 with data + 1) through that step's __fct and
 *   goes on while its buffer was full. When the next step takes only part
 *   of it, the round is converted again from its start with the output
 *   limited to the part taken, so that *inptrp and the state match the
 *   output that went on.
 * - __fct of a step that glibc loaded from a shared object is stored
 *   mangled: xor-ed with the process's pointer guard and rotated (steps built
 *   into glibc have a null __shlib_handle and plain pointers). The module
 *   recovers the rotation and the guard from its own step, whose __fct,
 *   __init_fct and __end_fct are its own three entry points, and refuses at
 *   gconv_init where that does not work out, rather than jump astray later
 *   (glibc_step_pointers.cpp, the one part that relies on glibc internals).
 * - do_flush 1 (iconv without input, with an output buffer): write what
 *   returns the output to its initial state ("~}" after a GB2312 run), reset,
 *   and pass those bytes and then the flush on to the next step. do_flush 2
 *   (no output buffer): reset, and pass it on.
 * - __GCONV_IGNORE_ERRORS (//IGNORE, iconv -c) skips bad input, counting
 *   each skipped character in *irreversible; the call still ends in
 *   __GCONV_ILLEGAL_INPUT once all input is consumed, as glibc's own
 *   converters do, so that the caller learns that input was dropped.
 *   __GCONV_TRANSLIT (//TRANSLIT) writes a character that GB2312 lacks as
 *   the stand-in of the glyphshift plug-in's table, linked in here (no
 *   plug-in is loaded), or as "?" where the table has none; each such
 *   character counts in *irreversible. Neither applies when irreversible is
 *   null.
 * - consume_incomplete asks a step to keep the bytes of an incomplete
 *   character in the state; only glibc's multibyte functions for a locale's
 *   own charset ask it, and HZ-GB2312 is no locale charset. Such input is
 *   reported as incomplete and left in place.
 *
 * INTERNAL is UCS-4 in host byte order and the engine reads and writes
 * UCS-4LE: on a big-endian host each character is turned round where it
 * crosses between INTERNAL and the engine, and no specialised loop reads
 * INTERNAL there. The direct steps hold no UCS-4.
 */
#include <gconv.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encodings/HZ-GB2312.h"
#include "encodings/UCS-4.h"
#include "gconv/glibc_step_pointers.h"
#include "gconv/step_directions.h"
#include "generic_iconv/fast_path_hook.h"
#include "generic_iconv/generic_iconv.h"
#include "generic_iconv/icv_assert.h"
#include "plugins/glyphshift_lookup.h"

#define GCONV_EXPORT extern "C" __attribute__((visibility("default")))

GCONV_EXPORT int gconv_init(struct __gconv_step *step);
GCONV_EXPORT void gconv_end(struct __gconv_step *step);
GCONV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
                       const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible, int do_flush,
                       int consume_incomplete);

namespace {

constexpr char HZ_NAME[] = "HZ-GB2312//";
constexpr char INTERNAL_NAME[] = "INTERNAL";
constexpr size_t UCS4_BYTES = 4;

/* ---- INTERNAL's byte order ------------------------------------------- */

constexpr bool HOST_IS_LITTLE_ENDIAN = std::endian::native == std::endian::little;

/* One UCS-4 character's bytes in the other order. */
inline void turn_round(const unsigned char *from, unsigned char *to)
{
    const unsigned char b0 = from[0], b1 = from[1];
    to[0] = from[3];
    to[1] = from[2];
    to[2] = b1;
    to[3] = b0;
}

/* The UCS-4LE characters the engine wrote to [from, to), in host order. */
inline void engine_output_to_internal(unsigned char *from, const unsigned char *to)
{
    if constexpr (!HOST_IS_LITTLE_ENDIAN)
        for (; to - from >= static_cast<ptrdiff_t>(UCS4_BYTES); from += UCS4_BYTES)
            turn_round(from, from);
}

/* glibc's INTERNAL is UCS-4 without byte-order marks: U+FEFF is a
 * character like any other (one GB2312 lacks), not a mark to skip as the
 * UCS-4LE reader does. The UCS-4LE reader reads a host-order character
 * turned round. */
size_t read_internal_char(iconv_state *st, const unsigned char *in, size_t left, uint32_t *inc)
{
    unsigned char le[UCS4_BYTES];
    if (!HOST_IS_LITTLE_ENDIAN && left >= UCS4_BYTES) {
        turn_round(in, le);
        in = le;
        left = UCS4_BYTES;
    }
    const size_t n = ucs4le_desc.read_char(st, in, left, inc);
    if (st->_errno == 0 && *inc == ICV_NO_CHAR)
        *inc = 0xFEFF; /* the only input the UCS-4LE reader skips */
    return n;
}

encoding_desc internal_encoding()
{
    encoding_desc d = ucs4le_desc;
    d.read_char = read_internal_char;
    return d;
}

const encoding_desc internal_desc = internal_encoding();

/* Byte counts of one character, for glibc's buffer sizes. HZ: "~{" and a
 * pair; any number of shift sequences may come in front, which no bound
 * covers, and glibc needs none for iconv. */
const direction FROM_HZ = {&hzgb2312_desc, &ucs4le_desc, 1, 4, 4, 4, false};
/* "~}~~" and "~{" with a pair are the longest output of one character. */
const direction TO_HZ = {&internal_desc, &hzgb2312_desc, 4, 4, 1, 4, true};

/* ---- The HZ shift state in the step data's __mbstate_t ----------------- */

/* Above the three bits glibc keeps for the bytes of an incomplete
 * character. */
constexpr int HZ_STATE_SHIFT = 3;
static_assert(HZ_STATE_SHIFT + HZ_PACKED_STATE_BITS < sizeof(int) * CHAR_BIT, "__count holds the HZ state");

hz_states unpack_hz_states(const __mbstate_t &m)
{
    return hz_unpack_states((static_cast<unsigned>(m.__count) >> HZ_STATE_SHIFT) & ((1u << HZ_PACKED_STATE_BITS) - 1));
}

void pack_hz_states(__mbstate_t &m, const hz_states &s)
{
    std::memset(&m, 0, sizeof m);
    m.__count = static_cast<int>(hz_pack_states(&s) << HZ_STATE_SHIFT);
}

/* The state iconv_open leaves, in which the end of input writes nothing:
 * the HZ writer in ASCII mode, or a writer without shift states. */
bool in_initial_state(const __mbstate_t &m)
{
    return m.__count == 0 && m.__value.__wch == 0;
}

/* ---- One engine state, rebuilt for every call ---------------------------- */

/* The strict mapping for INTERNAL to HZ: a character GB2312 lacks is invalid
 * input for glibc, not a candidate for the engine's "?" replacement. */
int gb2312_or_invalid(uint32_t *to_inc, uint32_t ucs4)
{
    return hzgb2312_desc.from_ucs4(to_inc, &ucs4, UCS4_BYTES) > 0 ? 1 : -1;
}

struct policy {
    bool ignore;   /* skip bad input */
    bool translit; /* a stand-in, or "?", for what GB2312 lacks */
};

/* The characters given a stand-in or "?" in this thread's current call:
 * the engine counts their input bytes, which are no count of characters
 * for UTF-8. */
thread_local size_t transliterated;

int counted_transliterate(uint32_t *result, size_t *result_len, const uint32_t *ucs4, size_t ucs4_len)
{
    ++transliterated;
    return glyphshift_transliterate(result, result_len, ucs4, ucs4_len);
}

/* Zeroes r by stores of at most 64 bytes each: g++ zeroes a larger record
 * with "rep stos", whose start-up alone costs more than a short call's
 * engine state takes to fill. */
template <typename Record>
inline void zero_in_pieces(Record &r)
{
    constexpr size_t PIECE = 64;
    unsigned char *const bytes = reinterpret_cast<unsigned char *>(&r);
    for (size_t at = 0; at < sizeof r; at += PIECE)
        std::memset(bytes + at, 0, sizeof r - at < PIECE ? sizeof r - at : PIECE);
}

/* An iconv_state with both private records on the stack: the engine's
 * init_udata functions reuse a record that is there instead of allocating,
 * and no transliteration plug-in is ever asked for, so none is loaded; the
 * plug-in's table is linked in instead. One side is HZ-GB2312; the other
 * keeps a UCS-4 record or, for UTF-8 and EUC-CN, none. */
class engine_call {
public:
    engine_call(const direction &dir, const __mbstate_t &saved, const policy &p)
    {
        zero_in_pieces(st);
        st.from_enc = dir.from;
        st.to_enc = dir.to;
        const bool hz_read = dir.from == &hzgb2312_desc;
        st.from_enc_udata = hz_read ? static_cast<void *>(&hz_) : other_record(*dir.from);
        st.to_enc_udata = hz_read ? other_record(*dir.to) : static_cast<void *>(&hz_);
        /* The HZ record is wholly the saved state's: only the other side's
         * record is the encoding's to set up. */
        const encoding_desc &other = hz_read ? *dir.to : *dir.from;
        if (other.init_udata != nullptr)
            (void)other.init_udata(hz_read ? &st.to_enc_udata : &st.from_enc_udata);
        hz_.curr_states = unpack_hz_states(saved);
        hz_.saved_states = hz_.curr_states;
        if (dir.from_unicode && !p.translit)
            st.inc_converter = gb2312_or_invalid;
        if (dir.from_unicode && p.translit) {
            st.conv_flags = NON_ID_TRANSLITERATE;
            st.translit_func = counted_transliterate;
        }
    }
    engine_call(const engine_call &) = delete;
    engine_call &operator=(const engine_call &) = delete;

    void store(__mbstate_t &m) const { pack_hz_states(m, hz_.curr_states); }

    /* Zeroed in the constructor, a piece at a time. */
    iconv_state st;

private:
    void *other_record(const encoding_desc &d)
    {
        return d.init_udata != nullptr ? static_cast<void *>(&ucs4_) : nullptr;
    }

    hz_udata hz_{};
    unicode_udata ucs4_{};
};

struct round_result {
    int status;
    size_t irreversible;
    bool skipped;
};

/* Steps past the character at *in that the engine has just rejected, as its
 * discard policy would: the reader is back at its snapshot, so reading the
 * character again consumes exactly its bytes and leaves the shift sequences
 * in front of it in effect. */
void skip_character(iconv_state &st, const unsigned char **in, const unsigned char *inend)
{
    st._errno = 0;
    if (st.from_enc->save_udata != nullptr)
        st.from_enc->save_udata(st.from_enc_udata);
    uint32_t inc = ICV_NO_CHAR;
    const size_t n = st.from_enc->read_char(&st, *in, (size_t)(inend - *in), &inc);
    assert(n > 0 && n <= (size_t)(inend - *in));
    st._errno = 0;
    st.bad_bytes_len = 0;
    *in += n;
}

/* The engine stops in front of the shift sequences that precede a rejected
 * character; glibc's stateful decoders stop at the bad bytes themselves,
 * with those sequences in effect. Steps over them, two bytes at a time:
 * a read of exactly a shift sequence (or line continuation) yields no
 * character. */
void step_over_shifts(iconv_state &st, const unsigned char **in, const unsigned char *inend)
{
    if (st.from_enc != &hzgb2312_desc)
        return;
    while (inend - *in >= 2) {
        st.from_enc->save_udata(st.from_enc_udata);
        uint32_t inc = ICV_NO_CHAR;
        (void)st.from_enc->read_char(&st, *in, 2, &inc);
        if (st._errno != 0 || inc != ICV_NO_CHAR) {
            st._errno = 0;
            st.from_enc->restore_udata(st.from_enc_udata);
            return;
        }
        *in += 2;
    }
}

/* The loop _generic_iconv would run on st, built from the initial state
 * for dir and p: the module's specialised one or the generic one, asked
 * of the engine once per process, which spares a short conversion the
 * engine's choice at its every call. */
fast_iconv_fn initial_state_loop(const direction &dir, const policy &p, const iconv_state &st)
{
    std::atomic<fast_iconv_fn> &known = dir.initial_loop[p.translit ? 1 : 0];
    fast_iconv_fn loop = known.load(std::memory_order_relaxed);
    if (loop == nullptr) {
        loop = icv_module_fast_path(&st);
        if (loop == nullptr)
            loop = generic_iconv_loop;
        known.store(loop, std::memory_order_relaxed);
    }
    return loop;
}

/* Converts as much of [*in, inend) into [*out, outend) as the engine can,
 * with the state taken from and given back to *statep. */
round_result convert_round(const direction &dir, __mbstate_t *statep, const policy &p, const unsigned char **in,
                           const unsigned char *inend, unsigned char **out, unsigned char *outend)
{
    const bool from_initial_state = in_initial_state(*statep);
    engine_call call(dir, *statep, p);
    iconv_state &st = call.st;
    round_result r = {__GCONV_EMPTY_INPUT, 0, false};
    /* Only the first turn starts from the initial state. */
    fast_iconv_fn first_loop = from_initial_state ? initial_state_loop(dir, p, st) : nullptr;
    if (p.translit)
        transliterated = 0;
    while (*in != inend) {
        char *ip = reinterpret_cast<char *>(const_cast<unsigned char *>(*in));
        size_t il = (size_t)(inend - *in);
        char *op = reinterpret_cast<char *>(*out);
        size_t ol = (size_t)(outend - *out);
        const size_t result =
            first_loop != nullptr ? first_loop(&st, &ip, &il, &op, &ol) : _generic_iconv(&st, &ip, &il, &op, &ol);
        first_loop = nullptr;
        *in = reinterpret_cast<const unsigned char *>(ip);
        if (&dir == &FROM_HZ)
            engine_output_to_internal(*out, reinterpret_cast<unsigned char *>(op));
        *out = reinterpret_cast<unsigned char *>(op);
        /* Only stand-ins and "?" replacements are non-identical here. */
        if (p.translit) {
            r.irreversible += transliterated;
            transliterated = 0;
        }
        if (result != (size_t)-1)
            break;
        if (st._errno == E2BIG) {
            r.status = __GCONV_FULL_OUTPUT;
            break;
        }
        if (st._errno == EINVAL) {
            r.status = __GCONV_INCOMPLETE_INPUT;
            break;
        }
        assert(st._errno == EILSEQ);
        st._errno = 0;
        step_over_shifts(st, in, inend);
        if (!p.ignore) {
            r.status = __GCONV_ILLEGAL_INPUT;
            break;
        }
        skip_character(st, in, inend);
        r.irreversible++;
        r.skipped = true;
    }
    call.store(*statep);
    return r;
}

/* ---- Calling the next step ---------------------------------------------- */

const own_step_functions OWN_FUNCTIONS = {gconv, gconv_init, gconv_end};

int call_next_step(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
                   const unsigned char *inend, size_t *irreversible, int do_flush, int consume_incomplete)
{
    struct __gconv_step *next = step + 1;
    const __gconv_fct fct = callable_step_function(step, OWN_FUNCTIONS, next);
    if (fct == nullptr)
        return __GCONV_ILLEGAL_DESCRIPTOR; /* gconv_init made sure it works */
    return fct(next, data + 1, inptrp, inend, nullptr, irreversible, do_flush, consume_incomplete);
}

inline bool succeeded(int status)
{
    return status == __GCONV_EMPTY_INPUT || status == __GCONV_OK;
}

/* ---- The two kinds of call ------------------------------------------- */

int convert(struct __gconv_step *step, struct __gconv_step_data *data, const direction &dir,
            const unsigned char **inptrp, const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
            int consume_incomplete)
{
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    const policy p = {irreversible != nullptr && (data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                      irreversible != nullptr && (data->__flags & __GCONV_TRANSLIT) != 0};
    unsigned char *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    unsigned char *const outend = data->__outbufend;
    bool skipped = false;
    int status;

    for (;;) {
        const __mbstate_t round_state = *data->__statep;
        const unsigned char *const round_in = *inptrp;
        unsigned char *const round_out = outbuf;
        round_result r = convert_round(dir, data->__statep, p, inptrp, inend, &outbuf, outend);
        status = r.status;
        if (outbufstart != nullptr) {
            *outbufstart = outbuf;
        } else if (last) {
            ++data->__invocation_counter;
            data->__outbuf = outbuf;
        } else {
            ++data->__invocation_counter;
        }
        /* Go on only while this step's own buffer was full and is drained. */
        bool go_on = outbufstart == nullptr && !last && status == __GCONV_FULL_OUTPUT;
        if (go_on && outbuf == round_out)
            go_on = false; /* not even one character fits: nothing to drain */
        if (outbufstart == nullptr && !last && outbuf > round_out) {
            const unsigned char *taken = round_out;
            const int next = call_next_step(step, data, &taken, outbuf, irreversible, 0, consume_incomplete);
            if (taken != outbuf) {
                /* Convert the round again up to what the next step took. */
                *data->__statep = round_state;
                *inptrp = round_in;
                outbuf = round_out;
                r = convert_round(dir, data->__statep, p, inptrp, inend, &outbuf, const_cast<unsigned char *>(taken));
                assert(outbuf == taken);
                status = succeeded(next) ? __GCONV_FULL_OUTPUT : next;
                go_on = false;
            } else if (next == __GCONV_ILLEGAL_INPUT && p.ignore) {
                skipped = true; /* the next step dropped some of it and went on */
            } else if (!succeeded(next)) {
                status = next;
                go_on = false;
            }
        }
        if (irreversible != nullptr)
            *irreversible += r.irreversible;
        skipped = skipped || r.skipped;
        if (!go_on)
            break;
        outbuf = data->__outbuf;
    }
    if (status == __GCONV_EMPTY_INPUT && skipped)
        status = __GCONV_ILLEGAL_INPUT;
    return status;
}

int flush(struct __gconv_step *step, struct __gconv_step_data *data, const direction &dir, unsigned char **outbufstart,
          size_t *irreversible, int do_flush, int consume_incomplete)
{
    const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
    if (do_flush != 1) {
        std::memset(data->__statep, 0, sizeof *data->__statep);
        if (outbufstart != nullptr || last)
            return __GCONV_OK;
        return call_next_step(step, data, nullptr, nullptr, irreversible, do_flush, consume_incomplete);
    }

    const __mbstate_t before = *data->__statep;
    unsigned char *const start = outbufstart != nullptr ? *outbufstart : data->__outbuf;
    char *op = reinterpret_cast<char *>(start);
    size_t ol = (size_t)(data->__outbufend - start);
    if (in_initial_state(before)) {
        /* Nothing to write, nothing to reset: no engine needed. */
    } else {
        engine_call call(dir, before, policy{false, false});
        if (_generic_iconv(&call.st, nullptr, nullptr, &op, &ol) == (size_t)-1)
            return __GCONV_FULL_OUTPUT; /* the state stays as it was */
        call.store(*data->__statep);
    }
    unsigned char *const end = reinterpret_cast<unsigned char *>(op);
    if (outbufstart != nullptr) {
        *outbufstart = end;
        return __GCONV_OK;
    }
    if (last) {
        data->__outbuf = end;
        return __GCONV_OK;
    }
    if (end > start) {
        const unsigned char *taken = start;
        const int next = call_next_step(step, data, &taken, end, irreversible, 0, consume_incomplete);
        if (taken != end) {
            *data->__statep = before; /* the reset goes again with more room */
            return succeeded(next) ? __GCONV_FULL_OUTPUT : next;
        }
        if (!succeeded(next))
            return next;
    }
    return call_next_step(step, data, nullptr, nullptr, irreversible, 1, consume_incomplete);
}

/* The direction for the step's names, or null. Asked at every open, once
 * per step: one side must be HZ-GB2312, and the other is looked for once. */
const direction *step_direction_for(const char *from_name, const char *to_name)
{
    const bool from_hz = std::strcmp(from_name, HZ_NAME) == 0;
    if (!from_hz && std::strcmp(to_name, HZ_NAME) != 0)
        return nullptr;
    const char *const other = from_hz ? to_name : from_name;
    if (std::strcmp(other, INTERNAL_NAME) == 0)
        return from_hz ? &FROM_HZ : &TO_HZ;
    return direct_step_direction(other, from_hz);
}

/* glibc shares a step among threads: its lock orders gconv_init before
 * every use of the step, and gconv_end after the last, also when a cached
 * step is initialised again on another thread once every descriptor for it
 * has closed. ThreadSanitizer does not see that lock. Every entry point
 * takes the step's direction with acquire, and gconv_init and gconv_end
 * give it back with release, which says the same in a form it sees, at
 * the cost of no instruction on x86. */
std::atomic_ref<void *> step_direction(struct __gconv_step *step)
{
    return std::atomic_ref<void *>(step->__data);
}

} // namespace

/* Each pairing the adapter runs is one of our modules', and takes that
 * module's specialised loop. */
fast_iconv_fn icv_module_fast_path(const iconv_state *st)
{
    /* The UCS-4LE to HZ-GB2312 loop reads its input as it stands. */
    if (!HOST_IS_LITTLE_ENDIAN && st->from_enc == &internal_desc)
        return nullptr;
    return adapter_fast_path(st, gb2312_or_invalid, &internal_desc);
}

GCONV_EXPORT int gconv_init(struct __gconv_step *step)
{
    (void)step_direction(step).load(std::memory_order_acquire);
    const direction *dir = step_direction_for(step->__from_name, step->__to_name);
    if (dir == nullptr)
        return __GCONV_NOCONV;
    step_pointer_key key;
    if (!recover_step_pointer_key(step, OWN_FUNCTIONS, &key))
        return __GCONV_NOCONV; /* a following step could not be called */

    step->__min_needed_from = dir->min_from;
    step->__max_needed_from = dir->max_from;
    step->__min_needed_to = dir->min_to;
    step->__max_needed_to = dir->max_to;
    step->__stateful = 1;
    step_direction(step).store(const_cast<direction *>(dir), std::memory_order_release);
    return __GCONV_OK;
}

GCONV_EXPORT void gconv_end(struct __gconv_step *step)
{
    /* constant data: nothing to free */
    (void)step_direction(step).load(std::memory_order_acquire);
    step_direction(step).store(nullptr, std::memory_order_release);
}

GCONV_EXPORT int gconv(struct __gconv_step *step, struct __gconv_step_data *data, const unsigned char **inptrp,
                       const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible, int do_flush,
                       int consume_incomplete)
{
    const direction &dir = *static_cast<const direction *>(step_direction(step).load(std::memory_order_acquire));
    /* glibc's callers learn everything from the result; the engine's errno
     * is not theirs to see. */
    const int saved_errno = errno;
    const int status = do_flush != 0
                           ? flush(step, data, dir, outbufstart, irreversible, do_flush, consume_incomplete)
                           : convert(step, data, dir, inptrp, inend, outbufstart, irreversible, consume_incomplete);
    errno = saved_errno;
    return status;
}
