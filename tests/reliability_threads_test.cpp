/*
 * Many conversions at once: streaming threads, each on states of its own,
 * in both directions, beside threads that run one-shot conversions, all
 * started together and each result compared with the one the same work
 * gave on a single thread: once with the build's modules, and once with
 * variants that load the plug-in built here, so that its reference count
 * moves on many threads at once while others call it. Built with
 * ThreadSanitizer by a CI step, where any shared write inside the modules or
 * the plug-in is reported as a race.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <thread>

#include "support/module_loader.h"

namespace {

// Deterministic text made of pieces of every kind: ASCII, GB2312 runs, the
// HZ escapes, hex escapes, invalid bytes.
std::string hz_text(uint32_t seed, size_t pieces)
{
    static const char *const PIECES[] = {"Hello, ", "~{0!0\"VPND~}", "~~",  "~{0!~\n0\"~}", "\n",
                                         "IL--41",  "NI--4a",        "IL-", "\x80",         "~{*!~}",
                                         "~x",      "~{~}",          "A"};
    std::string s;
    for (size_t i = 0; i < pieces; i++) {
        seed = seed * 1103515245u + 12345u;
        s += PIECES[(seed >> 16) % (sizeof PIECES / sizeof PIECES[0])];
    }
    return s;
}

std::string ucs4_text(uint32_t seed, size_t chars)
{
    static const uint32_t CHARS[] = {'A', 'z', '~', '\n', 0x554A, 0x963F, 0x3000, 0x20AC, 0xFEFF, 0xD800, 0x10000};
    std::string s;
    for (size_t i = 0; i < chars; i++) {
        seed = seed * 1103515245u + 12345u;
        s += ucs4le({CHARS[(seed >> 16) % (sizeof CHARS / sizeof CHARS[0])]});
    }
    return s;
}

struct job {
    const loaded_module *m;
    uint32_t flags;
    std::string in;
    size_t piece; // input handed over per call
    size_t room;  // output room per call
};

// The output, then the error and offset at which the stream stopped (if it
// did), as one string to compare.
std::string run(const job &j)
{
    iconv_state *st = j.m->open_attr((int)j.flags, nullptr);
    if (st == OPEN_FAILED)
        return "open failed";
    std::string out;
    size_t pos = 0, fed = 0;
    int err = 0;
    while (err == 0 && fed < j.in.size()) {
        fed = std::min(j.in.size(), fed + j.piece);
        for (;;) {
            step s = call(*j.m, st, j.in.substr(pos, fed - pos), j.room);
            if (s.err == E2BIG && s.consumed == 0 && s.out.empty())
                s = call(*j.m, st, j.in.substr(pos, fed - pos), 4096);
            pos += s.consumed;
            out += s.out;
            if (s.err == E2BIG)
                continue;
            if (s.err == EILSEQ)
                err = EILSEQ;
            break;
        }
    }
    out += finish(*j.m, st, 4096).out;
    j.m->close(st);
    return out + "|" + std::to_string(err) + "@" + std::to_string(pos);
}

std::string one_shot(const loaded_module &m, const std::string &in, int flags)
{
    std::vector<char> ib(in.begin(), in.end()), ob(in.size() * 4 + 64);
    size_t il = ib.size(), ol = ob.size();
    errno = 0;
    const size_t r = m.iconvstr(ib.data(), &il, ob.data(), &ol, flags);
    return std::string(ob.data(), ob.size() - ol) + "|" + std::to_string(r) + "," + std::to_string(errno) + "@" +
           std::to_string(il);
}

// Streams in both directions and one-shot conversions, all started at once,
// against the results of the same work on one thread. Every state's open
// loads the plug-in and its close closes it again, so with a plug-in
// present its count moves on every thread at once while others call it.
void concurrent_conversions(const loaded_module &forward, const loaded_module &reverse)
{
    const uint32_t FLAGS[] = {0,
                              ILLEGAL_DISCARD,
                              STR_REPLACE_INVALID,
                              ILLEGAL_REPLACE_HEX,
                              ILLEGAL_HEX_TO_BYTE | ILLEGAL_REPLACE_HEX,
                              NON_ID_HEX_TO_BYTE | STR_REPLACE_INVALID,
                              NON_ID_REPLACE_HEX | ILLEGAL_DISCARD,
                              NON_ID_TRANSLITERATE | ILLEGAL_REPLACE_HEX};
    std::vector<job> jobs;
    for (uint32_t i = 0; i < 16; i++)
        jobs.push_back({&forward, FLAGS[i % 8], hz_text(i, 400), 1 + i * 7 % 61, 4 + i * 13 % 97});
    // Every second one transliterates as well, so that several threads
    // call the plug-in at once.
    for (uint32_t i = 0; i < 6; i++)
        jobs.push_back({&reverse, FLAGS[(i * 3) % 8] | (i % 2 != 0 ? NON_ID_TRANSLITERATE : 0u), ucs4_text(i, 300),
                        1 + i * 11 % 37, 2 + i * 5 % 29});
    std::vector<std::string> wanted;
    for (const job &j : jobs)
        wanted.push_back(run(j));
    const int ONE_SHOT_THREADS = 4;
    std::vector<std::string> one_shot_in, one_shot_wanted;
    for (int i = 0; i < ONE_SHOT_THREADS; i++) {
        one_shot_in.push_back(hz_text(100 + i, 200));
        one_shot_wanted.push_back(one_shot(forward, one_shot_in[i], i % 4));
    }

    const int ROUNDS = 100;
    std::latch start((std::ptrdiff_t)(jobs.size() + ONE_SHOT_THREADS));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < ROUNDS; r++)
                if (run(jobs[t]) != wanted[t])
                    mismatches++;
        });
    for (int t = 0; t < ONE_SHOT_THREADS; t++)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < ROUNDS * 5; r++)
                if (one_shot(forward, one_shot_in[t], t % 4) != one_shot_wanted[t])
                    mismatches++;
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ReliabilityThreads, ConcurrentConversionsGiveTheSingleThreadedResults)
{
    concurrent_conversions(forward_module(), reverse_module());
}

TEST(ReliabilityThreads, ConcurrentConversionsWithThePluginPresent)
{
    const loaded_module &forward = module_at(RELIABILITY_MODULE_DIR "/HZ-GB2312%UCS-4LE.so");
    const loaded_module &reverse = module_at(RELIABILITY_MODULE_DIR "/UCS-4LE%HZ-GB2312.so");
    {
        conversion c(reverse, NON_ID_TRANSLITERATE);
        ASSERT_NE(c.st->translit_func, nullptr) << "the plug-in is not there";
        ASSERT_EQ(c(ucs4le({0x20AC})).out, "EUR");
    }
    concurrent_conversions(forward, reverse);
}

} // namespace
