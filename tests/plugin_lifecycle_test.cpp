/*
 * The transliteration plug-in's life with the states, as the modules load
 * it: each open state holds one reference on the plug-in, which its close
 * gives back, while the module holds one of its own until it is unloaded;
 * first opens on many threads at once load one copy; a missing plug-in
 * leaves both fields null. The module variants are reverse_variants.h's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/library_copies.h"
#include "support/module_loader.h"
#include "support/reverse_variants.h"

namespace {

using namespace reverse_variants;

struct plugin_variant {
    const char *dir;
    const char *module;
    const char *plugin;
    bool has_entry;
};

/* Whether a module puts the plug-in into a namespace of its own (and then
 * stays loaded). */
bool alone(const plugin_variant &v)
{
    return plugin_alone(v.plugin);
}

/* The lifecycle checks load their own instance of a module variant, so that
 * unloading it at the end of the check leaves nothing of this process
 * holding the plug-in, where the module can be unloaded. */
std::unique_ptr<loaded_module> own_instance(const char *dir, const char *module)
{
    return std::make_unique<loaded_module>(variant_path(dir, module));
}

TEST(PluginLifecycle, LoadedWhileAnyStateIsOpenAndHeldByTheModule)
{
    const plugin_variant variants[] = {
        {"glyphshift", "UCS-4LE%HZ-GB2312", GLYPHSHIFT_PATH, true},
        {"glyphshift", "HZ-GB2312%UCS-4LE", GLYPHSHIFT_PATH, true},
        {"probe", "UCS-4LE%HZ-GB2312", PROBE_PLUGIN_PATH, true},
        {"without-entry", "UCS-4LE%HZ-GB2312", NO_ENTRY_PLUGIN_PATH, false},
    };
    for (const plugin_variant &v : variants) {
        SCOPED_TRACE(std::string(v.dir) + "/" + v.module);
        // Another module of this check may hold a copy in a namespace of
        // its own.
        const int before = library_copies(v.plugin);
        std::unique_ptr<loaded_module> mod = own_instance(v.dir, v.module);
        const loaded_module &m = *mod;
        EXPECT_EQ(library_copies(v.plugin), before); // loading the module loads no plug-in
        // The bits are stored after the plug-in is loaded: every open loads it.
        iconv_state *st[] = {m.open(), m.open_attr(0, nullptr), m.open_attr(NON_ID_TRANSLITERATE, nullptr)};
        for (iconv_state *s : st) {
            ASSERT_NE(s, OPEN_FAILED);
            ASSERT_NE(s->translit_handle, nullptr);
            EXPECT_EQ(s->translit_handle, st[0]->translit_handle);
            EXPECT_EQ((void *)s->translit_func, v.has_entry ? dlsym(s->translit_handle, "transliterate") : nullptr);
            EXPECT_EQ(s->translit_func == nullptr, !v.has_entry);
        }
        EXPECT_EQ(library_copies(v.plugin), before + 1);
        void *const handle = st[0]->translit_handle;
        // Alone where later loads need search no other object; else where a
        // plain load from the module puts it.
        EXPECT_EQ(namespace_of(handle) != LM_ID_BASE, alone(v));
        m.close(st[1]);
        m.close(st[0]);
        m.close(st[2]);
        // The module keeps one reference of its own, so that the next open
        // does not load the library from scratch.
        EXPECT_EQ(library_copies(v.plugin), before + 1);
        iconv_state *again = m.open();
        ASSERT_NE(again, OPEN_FAILED);
        EXPECT_EQ(again->translit_handle, handle);
        m.close(again);
        // Unloading the module gives that reference back; had any close kept
        // its state's reference, the plug-in would stay. A module that keeps
        // the plug-in in a namespace of its own stays loaded, with its
        // reference, so as not to lose the namespace.
        mod.reset();
        EXPECT_EQ(library_copies(v.plugin), before + (alone(v) ? 1 : 0));
    }
}

TEST(PluginLifecycle, APluginInstalledLaterIsFoundWithinASecond)
{
    const std::string plugin = LATER_PLUGIN_PATH;
    const std::string dir = plugin.substr(0, plugin.rfind('/'));
    std::filesystem::remove_all(dir);
    std::unique_ptr<loaded_module> mod = own_instance("later", "UCS-4LE%HZ-GB2312");
    const auto started = std::chrono::steady_clock::now();
    iconv_state *before = mod->open();
    ASSERT_NE(before, OPEN_FAILED);
    EXPECT_EQ(before->translit_handle, nullptr);
    mod->close(before);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    std::filesystem::copy_file(GLYPHSHIFT_PATH, plugin);
    // Within the second after the failure the answer stands, without a
    // search of the file system; the clock is checked, the machine may be slow.
    iconv_state *soon = mod->open();
    ASSERT_NE(soon, OPEN_FAILED);
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(900)) {
        EXPECT_EQ(soon->translit_handle, nullptr);
    }
    mod->close(soon);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1100));
    iconv_state *after = mod->open();
    ASSERT_NE(after, OPEN_FAILED);
    EXPECT_NE(after->translit_handle, nullptr);
    EXPECT_NE(after->translit_func, nullptr);
    mod->close(after);
    mod.reset();
    std::filesystem::remove_all(dir);
}

TEST(PluginLifecycle, CloseGivesBackOnlyTheStatesOwnReference)
{
    // The program loaded the plug-in first: the states share its copy, even
    // one that could have a namespace of its own.
    if (library_copies(GLYPHSHIFT_PATH) != 0)
        GTEST_SKIP() << "an earlier test of this process keeps the module loaded; ctest runs each test alone";
    std::unique_ptr<loaded_module> m = own_instance("glyphshift", "UCS-4LE%HZ-GB2312");
    void *own = dlopen(GLYPHSHIFT_PATH, RTLD_LAZY);
    ASSERT_NE(own, nullptr);
    for (int i = 0; i < 3; i++) {
        conversion c(*m);
        EXPECT_EQ(c.st->translit_handle, own);
    }
    m.reset();
    EXPECT_TRUE(plugin_loaded(GLYPHSHIFT_PATH));
    dlclose(own);
    EXPECT_EQ(library_copies(GLYPHSHIFT_PATH), 0);
}

TEST(PluginLifecycle, OneShotConversionLoadsAndClosesThePlugin)
{
    // With a plug-in the module can give back when it is unloaded.
    ASSERT_FALSE(plugin_loaded(PROBE_PLUGIN_PATH));
    std::unique_ptr<loaded_module> m = own_instance("probe", "UCS-4LE%HZ-GB2312");
    std::string in = ucs4le({AH, EURO});
    char out[16];
    size_t il = in.size(), ol = sizeof out;
    EXPECT_EQ(m->iconvstr(in.data(), &il, out, &ol, 0), 4u);
    EXPECT_EQ(std::string(out, sizeof out - ol), "~{0!~}?");
    EXPECT_TRUE(plugin_loaded(PROBE_PLUGIN_PATH)); // the module's own reference
    m.reset();
    EXPECT_FALSE(plugin_loaded(PROBE_PLUGIN_PATH));
}

/* Eight threads that start together, each opening and closing a state
 * opens times; the opens that failed or found no plug-in. */
int opens_on_threads_at_once(const loaded_module &m, int opens)
{
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([&] {
            ready++;
            while (ready.load(std::memory_order_acquire) < 8)
                ;
            for (int k = 0; k < opens; k++) {
                iconv_state *st = m.open();
                if (st == OPEN_FAILED || st->translit_func == nullptr)
                    failed++;
                else
                    m.close(st);
            }
        });
    for (std::thread &th : pool)
        th.join();
    return failed.load();
}

TEST(PluginLifecycle, FirstOpensOnManyThreadsLeaveOneModuleReference)
{
    // The module's reference is taken by whichever first open wins; the
    // others must give their extra load back, or the plug-in would outlive
    // the module. With the plug-in already loaded by this test, every
    // thread's first open is quick, so that they meet on the reference.
    for (int round = 0; round < 100; round++) {
        ASSERT_FALSE(plugin_loaded(GLYPHSHIFT_PATH));
        void *own = dlopen(GLYPHSHIFT_PATH, RTLD_LAZY);
        ASSERT_NE(own, nullptr);
        std::unique_ptr<loaded_module> m = own_instance("glyphshift", "HZ-GB2312%UCS-4LE");
        EXPECT_EQ(opens_on_threads_at_once(*m, 4), 0);
        m.reset();
        dlclose(own);
        EXPECT_FALSE(plugin_loaded(GLYPHSHIFT_PATH)) << "round " << round;
    }
}

TEST(PluginLifecycle, FirstOpensOnManyThreadsLeaveOneCopyInANamespaceOfItsOwn)
{
    // Each first open may load the plug-in into a namespace of its own; the
    // namespaces of all but the one the module keeps go with their states.
    if (library_copies(GLYPHSHIFT_PATH) != 0)
        GTEST_SKIP() << "an earlier test of this process keeps the module loaded; ctest runs each test alone";
    std::unique_ptr<loaded_module> m = own_instance("glyphshift", "HZ-GB2312%UCS-4LE");
    EXPECT_EQ(opens_on_threads_at_once(*m, 1), 0);
    EXPECT_EQ(library_copies(GLYPHSHIFT_PATH), 1);
    conversion c(*m);
    EXPECT_EQ(namespace_of(c.st->translit_handle) != LM_ID_BASE, plugin_alone(GLYPHSHIFT_PATH));
}

TEST(PluginLifecycle, MissingPluginLeavesBothFieldsNull)
{
    conversion c(reverse_without_plugin(), NON_ID_TRANSLITERATE);
    EXPECT_EQ(c.st->translit_handle, nullptr);
    EXPECT_EQ(c.st->translit_func, nullptr);
}

TEST(PluginLifecycle, SuccessfulOpenLeavesNoLoaderErrorBehind)
{
    // A host that checks dlerror() after a successful open must not find the
    // message of the plug-in's failed load or failed look-up there.
    const std::pair<const char *, const loaded_module *> variants[] = {{"missing", &reverse_without_plugin()},
                                                                       {"without-entry", &reverse_without_entry()}};
    for (const auto &[name, m] : variants) {
        SCOPED_TRACE(name);
        (void)dlerror();
        iconv_state *st = m->open();
        ASSERT_NE(st, OPEN_FAILED);
        EXPECT_STREQ(dlerror(), nullptr);
        m->close(st);
        (void)dlerror();
        char in[] = "A\0\0", out[8]; // U+0041 in UCS-4LE
        size_t il = sizeof in, ol = sizeof out;
        EXPECT_EQ(m->iconvstr(in, &il, out, &ol, 0), 0u);
        EXPECT_STREQ(dlerror(), nullptr);
    }
}

TEST(PluginLifecycle, TransliterationCanBeSwitchedOnAfterOpen)
{
    conversion c(reverse_with_glyphshift());
    EXPECT_EQ(c(ucs4le({EURO})).out, "?");
    int on = 1;
    ASSERT_EQ(reverse_with_glyphshift().iconvctl(c.st, CTL_SET_TRANSLITERATE, &on), 0);
    EXPECT_EQ(c(ucs4le({EURO})).out, "EUR");
}

TEST(PluginLifecycle, PluginGetsTheCharactersUcs4Text)
{
    conversion c(reverse_with_probe(), NON_ID_TRANSLITERATE);
    EXPECT_EQ(c(ucs4le({0xE0FF})).out, "?");
    void *h = dlopen(PROBE_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    const auto *len = static_cast<const size_t *>(dlsym(h, "reverse_probe_last_len"));
    const auto *text = static_cast<const uint32_t *>(dlsym(h, "reverse_probe_last_text"));
    ASSERT_TRUE(len != nullptr && text != nullptr);
    EXPECT_EQ(*len, 4u);
    EXPECT_EQ(text[0], 0xE0FFu);
    dlclose(h);
}

TEST(PluginLifecycle, ForwardModuleLoadsItButNeverNeedsIt)
{
    conversion c(forward_with_glyphshift(), NON_ID_DISCARD | NON_ID_REPLACE_HEX | NON_ID_TRANSLITERATE);
    EXPECT_NE(c.st->translit_func, nullptr);
    const step s = c("~{0!~}A");
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(hexdump(s.out), hexdump(ucs4le({AH, 'A'})));
}

} // namespace
