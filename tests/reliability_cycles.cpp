/*
 * reliability_cycles N: opens, uses and closes conversions about N times
 * through module variants that load the transliteration plug-in glyphshift
 * at every open, checking every result, in two halves.
 *
 * First this program holds a reference of its own on the plug-in, so that
 * the modules share its copy: after each phase, once the phase's modules
 * (which hold one reference of their own from their first open) are
 * unloaded and the program gives back its reference, nothing may hold the
 * plug-in. Then the modules load it themselves: into a namespace of its
 * own, where the build does that, one copy for all cycles, and the modules
 * stay loaded; else where the first half had it. Both halves go through
 * the reverse module too, which calls the plug-in. Run under valgrind by a
 * CI step (no errors, no leaks) and with a small N as a test.
 *
 * Exit status 0 when every check holds, 1 otherwise.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/library_copies.h"
#include "support/module_loader.h"

namespace {

int failures;

void check(bool ok, const char *what, long cycle)
{
    if (!ok && failures++ < 20)
        fprintf(stderr, "reliability_cycles: cycle %ld: %s\n", cycle, what);
}

/* Loaded in this program's namespace. */
bool plugin_loaded()
{
    void *h = dlopen(RELIABILITY_PLUGIN, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

std::string module_variant(const char *name)
{
    return std::string(RELIABILITY_MODULE_DIR) + "/" + name + ".so";
}

struct forward_case {
    uint32_t flags;
    std::string in;
    std::string out;
};

const forward_case &forward_case_of(long i)
{
    static const forward_case CASES[] = {
        {0, "Hi ~{0!0\"~}~~", ucs4le({'H', 'i', ' ', 0x554A, 0x963F, '~'})},
        {ILLEGAL_REPLACE_HEX, "A\x80~{0!", ucs4le({'A'}) + ucs4le_text("IL--80") + ucs4le({0x554A})},
        {ILLEGAL_HEX_TO_BYTE | NON_ID_TRANSLITERATE, "aIL--41b", ucs4le({'a'}) + "\x41" + ucs4le({'b'})},
        {STR_REPLACE_INVALID, "~{0!~\n\x80", ucs4le({0x554A, '\n', '?'})},
    };
    return CASES[i % 4];
}

// One open, two converting calls cut at a point that moves with i, the end
// of input, close.
void forward_cycle(const loaded_module &m, long i)
{
    const forward_case &c = forward_case_of(i);
    iconv_state *st = m.open_attr((int)c.flags, nullptr);
    check(st != OPEN_FAILED, "open failed", i);
    if (st == OPEN_FAILED)
        return;
    const size_t cut = (size_t)i % (c.in.size() + 1);
    step a = call(m, st, c.in.substr(0, cut), 256);
    step b = call(m, st, c.in.substr(a.consumed), 256);
    step e = finish(m, st, 256);
    check(b.result == 0 && e.result == 0 && a.out + b.out + e.out == c.out, "wrong conversion", i);
    m.close(st);
}

void one_shot_cycle(const loaded_module &m, long i)
{
    char in[] = "~{0!~}A";
    char out[16];
    size_t il = sizeof in - 1, ol = sizeof out;
    const size_t r = m.iconvstr(in, &il, out, &ol, 0);
    check(r == 0 && il == 0 && std::string(out, sizeof out - ol) == ucs4le({0x554A, 'A'}), "wrong one-shot", i);
}

void reverse_cycle(const loaded_module &m, long i)
{
    iconv_state *st = m.open_attr(NON_ID_TRANSLITERATE, nullptr);
    check(st != OPEN_FAILED, "open of the reverse module failed", i);
    if (st == OPEN_FAILED)
        return;
    step s = call(m, st, ucs4le({0x20AC, 0x554A, 0xC9, 0x200B, 'A', 0x554A}), 256);
    step e = finish(m, st, 256);
    check(s.result == 12 && s.out + e.out == "EUR~{0!~}EA~{0!~}", "wrong transliteration", i);
    m.close(st);
}

const loaded_module *forward_variant, *reverse_variant;

/* Runs n cycles on instances of both modules loaded for the phase alone. */
void run_modules(long n, void (*cycle)(long))
{
    loaded_module fwd(module_variant("HZ-GB2312%UCS-4LE"));
    loaded_module rev(module_variant("UCS-4LE%HZ-GB2312"));
    forward_variant = &fwd;
    reverse_variant = &rev;
    for (long i = 0; i < n; i++)
        cycle(i);
    forward_variant = reverse_variant = nullptr;
}

/* A phase with a reference of this program's own held: each module holds
 * one reference of its own from its first open until it is unloaded; once
 * both are unloaded and the program's reference is given back, nothing may
 * hold the plug-in. */
void shared_phase(const char *name, long n, void (*cycle)(long))
{
    void *own = dlopen(RELIABILITY_PLUGIN, RTLD_LAZY);
    check(own != nullptr, "cannot load the plug-in", -1);
    run_modules(n, cycle);
    check(plugin_loaded(), "the modules gave back a reference they did not take", n);
    if (own != nullptr)
        dlclose(own);
    check(library_copies(RELIABILITY_PLUGIN) == 0,
          "the plug-in is still loaded after the last close, the modules' unloading and the program's close", n);
    printf("%s, sharing this program's copy: %ld cycles\n", name, n);
}

/* A phase where the modules load the plug-in themselves; modules of them
 * have opened a conversion so far, each of which keeps a copy in a
 * namespace of its own where the build does that. */
void own_phase(const char *name, long n, void (*cycle)(long), int modules)
{
    run_modules(n, cycle);
    const bool alone = plugin_alone(RELIABILITY_PLUGIN);
    const int left = alone ? modules : 0;
    check(library_copies(RELIABILITY_PLUGIN) == left,
          alone ? "not one copy for each module that opened a conversion, after the modules' unloading"
                : "the plug-in is still loaded after the last close and the modules' unloading",
          n);
    printf("%s, the modules' copy: %ld cycles\n", name, n);
}

void first_open(long)
{
    check(library_copies(RELIABILITY_PLUGIN) == (plugin_loaded() ? 1 : 0), "loading the module loads the plug-in", -1);
    iconv_state *st = forward_variant->open();
    check(st != OPEN_FAILED && st->translit_func != nullptr, "the plug-in is not loaded", -1);
    if (st == OPEN_FAILED)
        return;
    Lmid_t lmid = LM_ID_BASE;
    check(dlinfo(st->translit_handle, RTLD_DI_LMID, &lmid) == 0, "no namespace for the plug-in", -1);
    check((lmid != LM_ID_BASE) == (plugin_alone(RELIABILITY_PLUGIN) && !plugin_loaded()),
          "the plug-in is not where it should be", -1);
    forward_variant->close(st);
    check(library_copies(RELIABILITY_PLUGIN) == 1, "the module keeps no reference of its own", -1);
}

void forward_cycles(long i)
{
    if (i % 8 == 7)
        one_shot_cycle(*forward_variant, i);
    else
        forward_cycle(*forward_variant, i);
}

void reverse_cycles(long i)
{
    reverse_cycle(*reverse_variant, i);
}

} // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? atol(argv[1]) : 100000;
    if (plugin_loaded()) {
        fprintf(stderr, "reliability_cycles: the plug-in is loaded before the first open\n");
        return 1;
    }

    // An open state holds the plug-in; after the last close the module's
    // own reference keeps it.
    shared_phase("first open", 1, first_open);
    shared_phase("open, convert, close", n / 2, forward_cycles);
    shared_phase("reverse, transliterating", n / 20, reverse_cycles);
    own_phase("first open", 1, first_open, 1);
    own_phase("open, convert, close", n / 2, forward_cycles, 1);
    own_phase("reverse, transliterating", n / 20, reverse_cycles, 2);

    if (failures != 0) {
        fprintf(stderr, "reliability_cycles: %d failed checks\n", failures);
        return 1;
    }
    return 0;
}
