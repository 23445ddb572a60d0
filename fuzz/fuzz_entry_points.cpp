/*
 * Fuzz target: the module's entry points called in any order. The fuzz
 * input is a program of operations on up to four open conversions: open
 * (with or without behaviour bits, and conversions in the reverse pairing),
 * converting calls with any input and output room, end-of-input calls with
 * and without an output buffer, control requests with any numbers, one-shot
 * conversions, calls on a null state, close. Pointers are never null where
 * the contract asks for a valid one (those end in an assertion by design).
 *
 * Every call's results are checked against what the entry points promise;
 * whatever is still open at the end is closed, so a leak shows up too.
 */
#include <cerrno>
#include <cstdint>

#include "fuzz/split_harness.h"
#include "generic_iconv/generic_iconv.h"
#include "modules/open_pairing.h"

namespace {

using fuzz::fail;

constexpr int SLOTS = 4;
// The open calls' failure value, in the manner of iconv_open. It is not null yet points to
// nothing, so the checks compare against it before they read conv_flags.
iconv_state *const OPEN_FAILED = reinterpret_cast<iconv_state *>(-1);

// Judges one converting call by its result r, the errno copy e and the counts before and after it.
// On failure the state's own _errno must agree with errno; on success both must be 0 and the input
// used up.
void check_converting_result(iconv_state *st, size_t r, int e, size_t given, size_t left, size_t room, size_t room_left,
                             bool forward)
{
    // A size_t count lowered by too much wraps round to a huge value, so this catches an overrun
    // of either buffer's count too.
    FUZZ_CHECK(left <= given && room_left <= room, "counts grew");
    if (r == (size_t)-1) {
        FUZZ_CHECK(e == E2BIG || e == EILSEQ || e == EINVAL, "failed with errno %d", e);
        FUZZ_CHECK(st->_errno == e, "_errno %d, errno %d", st->_errno, e);
    } else {
        FUZZ_CHECK(e == 0 && st->_errno == 0, "success with errno %d, _errno %d", e, st->_errno);
        FUZZ_CHECK(left == 0, "success with input left");
        // A forward conversion must report 0, the reverse pairing a multiple of four: 8 passes, 6
        // fails.
        FUZZ_CHECK(forward ? r == 0 : r % 4 == 0, "result %zu", r);
    }
}

void convert(FuzzedDataProvider &fdp, iconv_state *st, bool forward)
{
    const std::string in = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<size_t>(0, 64));
    const size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 300);
    std::unique_ptr<char[]> ib(new char[in.size() + 1]), ob(new char[room + 1]);
    memcpy(ib.get(), in.data(), in.size());
    char *ip = ib.get(), *op = ob.get();
    size_t il = in.size(), ol = room;
    // No error has the number -1, so the success check on e == 0 passes only if the call itself
    // stores 0 in errno.
    errno = -1;
    const size_t r = _icv_iconv(st, &ip, &il, &op, &ol);
    const int e = errno;
    // Each pointer must have moved by exactly what its count dropped: with 10 bytes given and 4
    // left, ip stands at offset 6.
    FUZZ_CHECK(ip == ib.get() + (in.size() - il) && op == ob.get() + (room - ol), "pointers and counts disagree");
    check_converting_result(st, r, e, in.size(), il, room, ol, forward);
}

// Ends the input in one of four ways. The two with a usable output buffer go on to the shared
// checks below the switch; the other two return early, as nothing can have been written.
void reset(FuzzedDataProvider &fdp, iconv_state *st)
{
    const int how = fdp.ConsumeIntegralInRange<int>(0, 3);
    const size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 40);
    std::unique_ptr<char[]> ob(new char[room + 1]);
    char *op = ob.get();
    char *no_input = nullptr;
    size_t ol = room, il = 0;
    size_t r;
    errno = 0;
    switch (how) {
    case 0: /* null input, an output buffer */
        r = _icv_iconv(st, nullptr, nullptr, &op, &ol);
        break;
    case 1: /* a pointer to a null input pointer */
        r = _icv_iconv(st, &no_input, &il, &op, &ol);
        break;
    case 2: /* no output buffer: nothing is written */
        r = _icv_iconv(st, nullptr, nullptr, nullptr, nullptr);
        FUZZ_CHECK(r == 0, "reset without output buffer failed");
        return;
    default: { /* a pointer to a null output pointer */
        char *no_output = nullptr;
        r = _icv_iconv(st, nullptr, nullptr, &no_output, &ol);
        FUZZ_CHECK(r == 0 && ol == room, "reset with a null output pointer wrote");
        return;
    }
    }
    FUZZ_CHECK(op == ob.get() + (room - ol) && ol <= room, "reset: pointer and count disagree");
    // The room may be as small as 0, so E2BIG is an accepted outcome here and the only accepted
    // error.
    FUZZ_CHECK(r == 0 || (r == (size_t)-1 && errno == E2BIG && st->_errno == E2BIG), "reset gave %zu, errno %d", r,
               errno);
    if (r == 0)
        FUZZ_CHECK(st->_errno == 0, "reset leaves _errno %d", st->_errno);
}

void control(FuzzedDataProvider &fdp, iconv_state *st)
{
    // The narrow range covers the accepted requests 1 to 7 and the rejected neighbours 0 and 8; a
    // free int would hardly ever hit a valid one.
    const int request = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(0, 8) : fdp.ConsumeIntegral<int>();
    int value = fdp.ConsumeIntegral<int>();
    // Kept to show that a rejected request leaves the flags alone.
    const uint32_t before = st->conv_flags;
    errno = 0;
    const int r = _icv_iconvctl(st, request, &value);
    if (request < 1 || request > 7) {
        FUZZ_CHECK(r == -1 && errno == ENOTSUP && st->conv_flags == before, "request %d", request);
        return;
    }
    FUZZ_CHECK(r == 0, "request %d failed", request);
    if (request == CTL_GET_DISCARD || request == CTL_GET_TRANSLITERATE)
        FUZZ_CHECK(value == 0 || value == 1, "request %d wrote %d", request, value);
    // Any int must survive the trip through the state unchanged, negative ones included.
    if (request == CTL_SET_FLAGS) {
        int got = -1;
        FUZZ_CHECK(_icv_iconvctl(st, CTL_GET_FLAGS, &got) == 0 && got == value, "flags set %d, read %d", value, got);
    }
    if (request == CTL_GET_REQUEST7_VALUE)
        FUZZ_CHECK(value == 0, "request 7 wrote %d", value);
}

void one_shot(FuzzedDataProvider &fdp)
{
    // About one input in sixteen passes a null input pointer, while il still holds the length of
    // the text drawn.
    const bool null_input = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
    const std::string in = fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<size_t>(0, 64));
    const size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 300);
    const int flags = fdp.ConsumeIntegral<int>();
    std::unique_ptr<char[]> ib(new char[in.size() + 1]), ob(new char[room + 1]);
    memcpy(ib.get(), in.data(), in.size());
    size_t il = in.size(), ol = room;
    errno = 0;
    const size_t r = _icv_iconvstr(null_input ? nullptr : ib.get(), &il, ob.get(), &ol, flags);
    FUZZ_CHECK(il <= in.size() && ol <= room, "one-shot counts grew");
    if (null_input)
        FUZZ_CHECK(r == 0 && ol == room, "one-shot with a null input converted");
    // FUZZ_CHECK expands to a single do-while statement, so the else still belongs to this if.
    if (r == (size_t)-1)
        FUZZ_CHECK(errno == E2BIG || errno == EILSEQ || errno == EINVAL, "one-shot errno %d", errno);
    else
        FUZZ_CHECK(r == 0, "one-shot result %zu", r);
}

} // namespace

FUZZ_HOLD_PLUGIN_FROM_THE_START()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    iconv_state *slot[SLOTS] = {};
    bool forward[SLOTS] = {};
    // An exhausted provider keeps returning the lowest value of a range, which would mean opening
    // slot 0 over and over; the byte test ends the loop instead.
    for (int ops = 0; ops < 256 && fdp.remaining_bytes() > 0; ops++) {
        // 0 to 2 open, 3 and 4 convert, 5 resets, 6 sends a control request, 7 closes, 8 is the
        // one-shot call and 9 the null state.
        const int op = fdp.ConsumeIntegralInRange<int>(0, 9);
        const int i = fdp.ConsumeIntegralInRange<int>(0, SLOTS - 1);
        if (op <= 2) {
            // Opening into a used slot closes its old conversion first, as overwriting the pointer
            // would leak it.
            if (slot[i] != nullptr)
                _icv_close(slot[i]);
            iconv_state *st;
            if (op == 0) {
                st = _icv_open();
                FUZZ_CHECK(st != OPEN_FAILED && st->conv_flags == 0, "open");
            } else if (op == 1) {
                const int bits = fdp.ConsumeIntegral<int>();
                st = _icv_open_attr(bits, nullptr);
                FUZZ_CHECK(st != OPEN_FAILED && st->conv_flags == (uint32_t)bits, "open with bits");
            } else {
                st = open_pairing(&ucs4le_desc, &hzgb2312_desc);
                FUZZ_CHECK(st != OPEN_FAILED, "open of the reverse pairing");
                // The flags go straight into the state here, since open_pairing is given only the
                // two descriptors.
                st->conv_flags = fdp.ConsumeIntegral<uint32_t>();
            }
            slot[i] = st;
            // Must change together with the slot, because convert() picks the expected result by
            // it.
            forward[i] = op != 2;
            continue;
        }
        // Operations 8 and 9 need no open conversion, so they come before the test for an empty
        // slot.
        if (op == 8) {
            one_shot(fdp);
            continue;
        }
        if (op == 9) {
            char in[] = "A", out[8];
            char *ip = in, *opp = out;
            size_t il = 1, ol = sizeof out;
            errno = 0;
            FUZZ_CHECK(_icv_iconv(nullptr, &ip, &il, &opp, &ol) == (size_t)-1 && errno == EBADF, "null state");
            // Cleared again so that the EBADF of the call above cannot satisfy the check on close.
            errno = 0;
            _icv_close(nullptr);
            FUZZ_CHECK(errno == EBADF, "close of a null state");
            continue;
        }
        if (slot[i] == nullptr)
            continue;
        switch (op) {
        case 3:
        case 4:
            convert(fdp, slot[i], forward[i]);
            break;
        case 5:
            reset(fdp, slot[i]);
            break;
        case 6:
            control(fdp, slot[i]);
            break;
        default:
            _icv_close(slot[i]);
            // Marks the slot empty, so that neither a later operation nor the final loop touches
            // the closed state.
            slot[i] = nullptr;
            break;
        }
    }
    for (iconv_state *st : slot)
        if (st != nullptr)
            _icv_close(st);
    return 0;
}
