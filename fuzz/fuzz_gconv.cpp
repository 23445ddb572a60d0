/*
 * Fuzz target: the glibc gconv adapter (gconv/) through glibc's own
 * iconv_open/iconv/iconv_close, with GCONV_PATH naming the folder where this
 * fuzz build puts the adapter.
 *
 * The fuzz input chooses a conversion that has our step in it (alone, in
 * front of one of glibc's steps, behind one, or both first and last step of
 * HZ-GB2312 to HZ-GB2312; strict, //IGNORE or //TRANSLIT), the input
 * chunking and the output room of every call, and the text (now and then
 * repeated past the 8160 characters of glibc's buffer between steps). Checked:
 *
 * - the cut run, driven as a program reading a stream drives iconv(3),
 *   gives the output, the error and the stop offset of one call with ample
 *   room and its reset; a cut run that ends inside a character may have
 *   consumed more shift sequences in front of it;
 * - for HZ-GB2312 text, the chains: HZ to WCHAR_T (INTERNAL), HZ to UTF-8,
 *   UCS-4LE and GB2312 (direct steps) stop at the same offset with the same
 *   error and give the same text before it; that text encoded to HZ (from
 *   WCHAR_T, from UTF-8 and from GB2312) gives the same HZ, which decodes to
 *   the same text again without error; HZ to HZ in one descriptor gives
 *   that HZ, less the closing "~}" when it stops on an error;
 * - for text to HZ-GB2312, the part before the stop comes back unchanged
 *   from the HZ written (for GB2312, byte for byte).
 *
 * Every buffer handed to iconv is a heap block of exactly the size given,
 * so AddressSanitizer sees any read or write past it. A finding ends the run
 * through abort() after a report on stderr.
 */
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/finding.h"

namespace {

constexpr size_t FAIL = (size_t)-1;
constexpr size_t MAX_TEXT = 4096;
/* Longer than glibc's buffer between two steps holds, 8160 characters,
 * even for text of two-byte GB2312 codes. */
constexpr size_t LONG_TEXT = 2 * 8160 + 64;

enum class input_kind { hz, wchar, utf8, gb2312, other };

struct pair {
    const char *from;
    const char *to;
    input_kind kind;
    bool ignore; /* //IGNORE: bad input is dropped, the calls go on */
    bool strict; /* neither //IGNORE nor //TRANSLIT */
};

const pair PAIRS[] = {
    {"HZ-GB2312", "WCHAR_T", input_kind::hz, false, true},
    {"HZ-GB2312", "UTF-8", input_kind::hz, false, true},
    {"HZ-GB2312", "UTF-16LE", input_kind::hz, false, true},
    {"HZ-GB2312", "HZ-GB2312", input_kind::hz, false, true},
    {"HZ-GB2312", "WCHAR_T//IGNORE", input_kind::hz, true, false},
    {"HZ-GB2312", "UTF-8//IGNORE", input_kind::hz, true, false},
    {"WCHAR_T", "HZ-GB2312", input_kind::wchar, false, true},
    {"UTF-8", "HZ-GB2312", input_kind::utf8, false, true},
    {"UTF-8", "HZ-GB2312//TRANSLIT", input_kind::utf8, false, false},
    {"UTF-8", "HZ-GB2312//IGNORE", input_kind::utf8, true, false},
    {"UTF-16LE", "HZ-GB2312", input_kind::other, false, true},
    {"WCHAR_T", "HZ-GB2312//TRANSLIT", input_kind::wchar, false, false},
    /* the direct steps between HZ-GB2312 and GB2312, and to UCS-4LE */
    {"HZ-GB2312", "GB2312", input_kind::hz, false, true},
    {"HZ-GB2312", "UCS-4LE", input_kind::hz, false, true},
    {"GB2312", "HZ-GB2312", input_kind::gb2312, false, true},
    {"HZ-GB2312", "GB2312//IGNORE", input_kind::hz, true, false},
};
constexpr size_t NPAIRS = sizeof PAIRS / sizeof PAIRS[0];

class descriptor {
public:
    descriptor(const char *from, const char *to) : cd_(iconv_open(to, from))
    {
        FUZZ_CHECK(cd_ != (iconv_t)-1, "iconv_open %s to %s fails with %d", from, to, errno);
    }
    ~descriptor() { iconv_close(cd_); }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

struct call_result {
    size_t value;
    int err;
    size_t consumed;
    std::string out;
};

/* One iconv() call on exact heap blocks; a null input is the reset with an
 * output buffer. */
call_result call(iconv_t cd, const char *in, size_t len, size_t room)
{
    std::unique_ptr<char[]> ib(new char[len]);
    std::unique_ptr<char[]> ob(new char[room]);
    if (len > 0)
        memcpy(ib.get(), in, len);
    char *ip = ib.get(), *op = ob.get();
    size_t il = len, ol = room;
    errno = 0;
    const size_t v = in != nullptr ? iconv(cd, &ip, &il, &op, &ol) : iconv(cd, nullptr, nullptr, &op, &ol);
    const int err = v == FAIL ? errno : 0;
    FUZZ_CHECK(v != FAIL || err == E2BIG || err == EINVAL || err == EILSEQ, "iconv fails with errno %d", err);
    FUZZ_CHECK(il + (size_t)(ip - ib.get()) == len && ol + (size_t)(op - ob.get()) == room,
               "iconv's counts disagree with its pointers");
    FUZZ_CHECK(v == FAIL || il == 0, "iconv succeeds with %zu bytes left", il);
    return {v, err, (size_t)(ip - ib.get()), std::string(ob.get(), op)};
}

/* Room for whatever one call can write for n bytes of input: at most four
 * bytes for every byte ("~" in GB2312 mode becomes "~}~~"), but for
 * //TRANSLIT, which may write a stand-in of several characters for a
 * character of two bytes. */
size_t ample_room(const pair &pr, size_t n)
{
    return (std::strstr(pr.to, "//TRANSLIT") != nullptr ? 24 : 4) * n + 64;
}

struct outcome {
    std::string out;
    int err = 0;     /* 0: all input converted and the reset done */
    size_t stop = 0; /* input offset where it ended */
};

struct plan {
    const pair *p = &PAIRS[0];
    std::vector<size_t> chunks; /* input piece sizes, in turn; 0: an empty call */
    std::vector<size_t> rooms;  /* output room of each call, in turn */
    std::string text;
};

/* Drives a conversion as a program reading a stream does: each piece of
 * input in turn behind what an earlier call left over, calls until the input
 * so far is used up or ends inside a character, output room from the plan
 * (a call without room for even one character gets ample room); //IGNORE's
 * EILSEQ goes on with the rest. The reset ends it. */
outcome drive(const pair &pr, const std::string &text, const std::vector<size_t> &chunks,
              const std::vector<size_t> &rooms, bool one_call)
{
    descriptor d(pr.from, pr.to);
    outcome o;
    size_t pos = 0, fed = 0, room_i = 0, chunk_i = 0;
    auto next_room = [&] { return rooms[room_i++ % rooms.size()]; };
    auto convert = [&](const char *in, size_t len) -> call_result {
        call_result r = call(d.get(), in, len, next_room());
        if (r.err == E2BIG && r.consumed == 0 && r.out.empty()) {
            r = call(d.get(), in, len, ample_room(pr, len));
            FUZZ_CHECK(r.err != E2BIG || r.consumed > 0 || !r.out.empty(), "E2BIG with ample room");
        }
        FUZZ_CHECK(!one_call || r.err != E2BIG, "E2BIG in one call with ample room");
        return r;
    };
    while (fed < text.size() || chunk_i == 0) {
        fed = std::min(text.size(), fed + chunks[chunk_i++ % chunks.size()]);
        for (;;) {
            const call_result r = convert(text.data() + pos, fed - pos);
            o.out += r.out;
            pos += r.consumed;
            if (r.value != FAIL || r.err == EINVAL)
                break; /* used up, or waiting for the rest of a character */
            if (r.err == EILSEQ) {
                if (pr.ignore && r.consumed > 0)
                    continue;
                if (pr.ignore && pos == fed)
                    break;
                o.err = EILSEQ;
                o.stop = pos;
                return o;
            }
        }
        if (text.empty())
            break;
    }
    if (pos < text.size()) {
        o.err = EINVAL;
        o.stop = pos;
        return o;
    }
    for (int k = 0;; k++) {
        FUZZ_CHECK(k < 64, "the reset does not end");
        const call_result r = convert(nullptr, 0);
        o.out += r.out;
        if (r.value != FAIL)
            break;
        FUZZ_CHECK(r.err == E2BIG, "the reset fails with errno %d", r.err);
    }
    o.stop = pos;
    return o;
}

outcome whole(const pair &pr, const std::string &text)
{
    return drive(pr, text, {text.size()}, {ample_room(pr, text.size())}, !pr.ignore);
}

outcome whole(const char *from, const char *to, const std::string &text)
{
    const pair pr = {from, to, input_kind::other, false, true};
    return whole(pr, text);
}

/* Whether s is made of whole shift sequences and line continuations, the
 * units that carry no character. */
bool only_shifts(const std::string &s)
{
    if (s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2)
        if (s[i] != '~' || (s[i + 1] != '{' && s[i + 1] != '}' && s[i + 1] != '\n'))
            return false;
    return true;
}

void compare_cut_with_whole(const plan &pl)
{
    const pair &pr = *pl.p;
    const outcome one = whole(pr, pl.text);
    const outcome cut = drive(pr, pl.text, pl.chunks, pl.rooms, false);
    FUZZ_CHECK(one.err == cut.err, "%s to %s: one call ends with %d at %zu, the cut run with %d at %zu", pr.from, pr.to,
               one.err, one.stop, cut.err, cut.stop);
    if (one.err == EINVAL && pr.kind == input_kind::hz)
        FUZZ_CHECK(cut.stop >= one.stop && only_shifts(pl.text.substr(one.stop, cut.stop - one.stop)),
                   "%s to %s: one call ends incomplete at %zu, the cut run at %zu", pr.from, pr.to, one.stop, cut.stop);
    else
        FUZZ_CHECK(one.stop == cut.stop, "%s to %s: one call stops at %zu, the cut run at %zu", pr.from, pr.to,
                   one.stop, cut.stop);
    FUZZ_CHECK(one.out == cut.out, "%s to %s: outputs differ: %zu bytes in one call, %zu cut", pr.from, pr.to,
               one.out.size(), cut.out.size());
}

/* HZ text through the chains. */
void check_hz_chains(const std::string &hz)
{
    const outcome text = whole("HZ-GB2312", "WCHAR_T", hz);
    const outcome utf8 = whole("HZ-GB2312", "UTF-8", hz);
    FUZZ_CHECK(utf8.err == text.err && utf8.stop == text.stop,
               "HZ to WCHAR_T ends with %d at %zu, HZ to UTF-8 with %d at %zu", text.err, text.stop, utf8.err,
               utf8.stop);
    const outcome as_utf8 = whole("WCHAR_T", "UTF-8", text.out);
    FUZZ_CHECK(as_utf8.err == 0 && as_utf8.out == utf8.out, "HZ to UTF-8 is not HZ to WCHAR_T to UTF-8");

    const outcome ucs4le = whole("HZ-GB2312", "UCS-4LE", hz);
    FUZZ_CHECK(ucs4le.err == text.err && ucs4le.stop == text.stop,
               "HZ to WCHAR_T ends with %d at %zu, HZ to UCS-4LE with %d at %zu", text.err, text.stop, ucs4le.err,
               ucs4le.stop);
    FUZZ_CHECK(ucs4le.out == whole("WCHAR_T", "UCS-4LE", text.out).out,
               "HZ to UCS-4LE is not HZ to WCHAR_T to UCS-4LE");

    const outcome again = whole("WCHAR_T", "HZ-GB2312", text.out);
    FUZZ_CHECK(again.err == 0, "decoded text fails to encode: %d at %zu", again.err, again.stop);
    const outcome via_utf8 = whole("UTF-8", "HZ-GB2312", utf8.out);
    FUZZ_CHECK(via_utf8.err == 0 && via_utf8.out == again.out, "UTF-8 to HZ differs from WCHAR_T to HZ");
    const outcome back = whole("HZ-GB2312", "WCHAR_T", again.out);
    FUZZ_CHECK(back.err == 0 && back.out == text.out, "encoded HZ decodes to other text (%d at %zu)", back.err,
               back.stop);

    const outcome gb = whole("HZ-GB2312", "GB2312", hz);
    FUZZ_CHECK(gb.err == text.err && gb.stop == text.stop,
               "HZ to WCHAR_T ends with %d at %zu, HZ to GB2312 with %d at %zu", text.err, text.stop, gb.err, gb.stop);
    const outcome gb_hz = whole("GB2312", "HZ-GB2312", gb.out);
    FUZZ_CHECK(gb_hz.err == 0 && gb_hz.out == again.out, "HZ to GB2312 and back is not the HZ through WCHAR_T");

    const outcome hz_hz = whole("HZ-GB2312", "HZ-GB2312", hz);
    FUZZ_CHECK(hz_hz.err == text.err && hz_hz.stop == text.stop,
               "HZ to WCHAR_T ends with %d at %zu, HZ to HZ with %d at %zu", text.err, text.stop, hz_hz.err,
               hz_hz.stop);
    FUZZ_CHECK(hz_hz.out == again.out || (text.err != 0 && hz_hz.out + "~}" == again.out),
               "HZ to HZ gives %zu bytes, through WCHAR_T %zu", hz_hz.out.size(), again.out.size());
}

/* Text to HZ and back: what was converted comes back unchanged. */
/* What the text reads as once it went through HZ: the writer takes U+2015
 * and U+30FB for the cells A1AA and A1A4, which read as U+2014 and U+00B7. */
std::string as_read_back(const char *enc, std::string text)
{
    if (std::strcmp(enc, "UTF-8") == 0) {
        const std::pair<const char *, const char *> same[] = {{"\xE2\x80\x95", "\xE2\x80\x94"},
                                                              {"\xE3\x83\xBB", "\xC2\xB7"}};
        for (const auto &[written, read] : same)
            for (size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + 1))
                text.replace(at, 3, read);
    } else if (std::strcmp(enc, "WCHAR_T") == 0) {
        for (size_t at = 0; at + sizeof(wchar_t) <= text.size(); at += sizeof(wchar_t)) {
            wchar_t c;
            std::memcpy(&c, text.data() + at, sizeof c);
            c = c == 0x2015 ? 0x2014 : c == 0x30FB ? 0x00B7 : c;
            std::memcpy(text.data() + at, &c, sizeof c);
        }
    }
    return text;
}

void check_round_trip(const char *enc, const std::string &in)
{
    const outcome hz = whole(enc, "HZ-GB2312", in);
    const outcome back = whole("HZ-GB2312", enc, hz.out);
    FUZZ_CHECK(back.err == 0 && back.out == as_read_back(enc, in.substr(0, hz.stop)),
               "%s to HZ and back: the %zu bytes before the stop come back as %zu bytes (%d)", enc, hz.stop,
               back.out.size(), back.err);
}

/* Held for the whole run, so that glibc keeps the adapter loaded instead of
 * unloading and loading it again between inputs. */
descriptor *held[2];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* glibc reads GCONV_PATH at the first iconv_open of the process. */
    FUZZ_CHECK(setenv("GCONV_PATH", ICV_FUZZ_GCONV_DIR, 1) == 0, "cannot set GCONV_PATH");
    held[0] = new descriptor("HZ-GB2312", "WCHAR_T");
    held[1] = new descriptor("WCHAR_T", "HZ-GB2312");
    /* The adapter of this build, not one installed elsewhere. */
    void *adapter = dlopen(ICV_FUZZ_GCONV_DIR "/HZGB2312ICV.so", RTLD_LAZY | RTLD_NOLOAD);
    FUZZ_CHECK(adapter != nullptr, "glibc did not load %s", ICV_FUZZ_GCONV_DIR "/HZGB2312ICV.so");
    dlclose(adapter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MAX_TEXT)
        return 0;
    FuzzedDataProvider fdp(data, size);
    plan pl;
    pl.p = &PAIRS[fdp.ConsumeIntegralInRange<size_t>(0, NPAIRS - 1)];
    const int nchunks = fdp.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < nchunks; i++)
        pl.chunks.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 40));
    if (std::all_of(pl.chunks.begin(), pl.chunks.end(), [](size_t c) { return c == 0; }))
        pl.chunks[0] = 1;
    const int nrooms = fdp.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < nrooms; i++) {
        const size_t v = fdp.ConsumeIntegralInRange<size_t>(0, 255);
        pl.rooms.push_back(v < 200 ? v : 4096);
    }
    /* Now and then the text again and again, past the 8160 characters of
     * glibc's buffer between two steps, so that a step in front of another
     * fills its buffer and goes round more than once in one call. */
    const bool long_text = fdp.ConsumeIntegralInRange<int>(0, 63) == 0;
    pl.text = fdp.ConsumeRemainingBytesAsString();
    if (long_text && !pl.text.empty()) {
        const std::string unit = pl.text;
        while (pl.text.size() <= LONG_TEXT)
            pl.text += unit;
        /* Pieces and rooms in proportion, and no chains, so that such runs
         * take little more time than others. */
        for (size_t &c : pl.chunks)
            c *= 64;
        for (size_t &r : pl.rooms)
            r = r < 200 ? 256 + r * 16 : r;
        compare_cut_with_whole(pl);
        return 0;
    }

    compare_cut_with_whole(pl);
    switch (pl.p->kind) {
    case input_kind::hz:
        check_hz_chains(pl.text);
        break;
    case input_kind::wchar:
        check_round_trip("WCHAR_T", pl.text);
        break;
    case input_kind::utf8:
        check_round_trip("UTF-8", pl.text);
        break;
    case input_kind::gb2312:
        check_round_trip("GB2312", pl.text);
        break;
    case input_kind::other:
        break;
    }
    return 0;
}
