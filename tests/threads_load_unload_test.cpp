/*
 * Loading on many threads: through libicvhost, which keeps a module's
 * library loaded after the last close, so that the next open, on another
 * thread, takes what the first one loaded; and the first opens of a module
 * on many threads at once, through libicvhost and through glibc's iconv(3)
 * with the gconv adapter.
 * Built with ThreadSanitizer by a CI step, which sees neither the loader's
 * lock nor glibc's: what one thread allocates or writes under them (the
 * loader's records of a module, glibc's steps as gconv_init fills them)
 * and another frees or reads is reported as shared without order unless
 * libicvhost and the adapter show that order themselves. The threads take
 * turns through a relaxed atomic, which orders nothing for it.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host/icv_host.h"

namespace {

constexpr int THREADS = 8;

const std::string HZ = "A~{0!0\"~}B~~";
const std::string UCS4 = std::string("A\0\0\0\x4A\x55\0\0\x3F\x96\0\0B\0\0\0~\0\0\0", 20);

// HZ through a module that libicvhost loads for this conversion alone (the
// build of the module without a plug-in, which nothing else keeps loaded);
// its path is left in path.
std::string convert_through_host(std::string *path = nullptr)
{
    icv_conv *conv = nullptr;
    icv_error err{};
    if (icv_open("HZ-GB2312", "UCS-4LE", NO_PLUGIN_MODULE_DIR, 0, &conv, &err) != ICV_OK)
        return std::string("open failed: ") + err.detail;
    if (path != nullptr)
        *path = icv_module_path(icv_conv_module(conv));
    char out[64];
    const char *ip = HZ.data();
    char *op = out;
    size_t il = HZ.size(), ol = sizeof out;
    const size_t r = icv_convert(conv, &ip, &il, &op, &ol);
    icv_close(conv);
    return r == static_cast<size_t>(-1) ? "convert failed" : std::string(out, op);
}

bool loaded(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

TEST(ThreadsLoadUnload, LastCloseKeepsTheModuleForAnotherThreadsOpen)
{
    const int TURNS = 48;
    std::atomic<int> turn{0};
    std::atomic<int> wrong{0}, still_loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            for (int k = t; k < TURNS; k += THREADS) {
                while (turn.load(std::memory_order_relaxed) != k)
                    std::this_thread::yield();
                std::string path;
                if (convert_through_host(&path) != UCS4)
                    wrong++;
                if (loaded(path))
                    still_loaded++;
                turn.store(k + 1, std::memory_order_relaxed);
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(still_loaded.load(), TURNS) << "the last close unloaded the module";
}

// Rounds of opens at once: the first round starts with the module not yet
// loaded through libicvhost.
template <typename Convert>
int first_opens_at_once(Convert convert, const std::string &want)
{
    std::atomic<int> wrong{0};
    for (int round = 0; round < 12; round++) {
        std::latch start(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                if (convert() != want)
                    wrong++;
            });
        for (std::thread &th : threads)
            th.join();
    }
    return wrong.load();
}

TEST(ThreadsLoadUnload, FirstOpensThroughTheHostOnManyThreadsAtOnce)
{
    EXPECT_EQ(first_opens_at_once([] { return convert_through_host(); }, UCS4), 0);
}

#ifdef ICV_GCONV_DIR
// HZ to UCS-4LE through glibc's iconv(3), a descriptor of its own.
std::string convert_through_glibc()
{
    iconv_t cd = iconv_open("UCS-4LE", "HZ-GB2312");
    if (cd == (iconv_t)-1)
        return "iconv_open failed";
    char out[64];
    char *ip = const_cast<char *>(HZ.data()), *op = out;
    size_t il = HZ.size(), ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? "iconv failed" : std::string(out, op);
}

// glibc builds the steps of a pair at its first open, on the thread that
// gets its lock first, and initialises them again at the first open after
// every descriptor for it has closed; the other threads use them.
TEST(ThreadsLoadUnload, FirstOpensThroughTheAdapterOnManyThreadsAtOnce)
{
    // glibc reads GCONV_PATH and its configuration once, at the first
    // iconv_open of the process, under its lock. That order is glibc's
    // own, between its own stores and its reads or ours of the names it
    // keeps, and nothing of ours can show it to ThreadSanitizer: the
    // configuration is read here first, on this thread, through a pair of
    // glibc's own.
    ASSERT_EQ(setenv("GCONV_PATH", ICV_GCONV_DIR, 1), 0);
    const iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, (iconv_t)-1);
    iconv_close(cd);
    EXPECT_EQ(first_opens_at_once(convert_through_glibc, UCS4), 0);
}
#endif

} // namespace
