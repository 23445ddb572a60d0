/*
 * How an open loads the transliteration plug-in, and the module's own
 * reference on it. Every open loads the plug-in and every close closes it;
 * without a reference of the module's own, the last close unloads the
 * library and the next open maps, relocates and initialises it again, which
 * costs far more than a short conversion. Once any open has found the
 * plug-in, the module holds one more reference, so that later loads and
 * closes only move the loader's count.
 *
 * Even a load that finds the library loaded costs: the loader compares the
 * path with the name of every object loaded before it, and first looks for
 * the caller's object among all of them, two thirds of a short open and
 * close. So a plug-in that needs no other library lives in a namespace of
 * its own, where it is the only object, and later loads name that
 * namespace. It is loaded there with every symbol bound at once, so that
 * one that needs symbols from elsewhere fails there rather than at its
 * first call, and then goes where a plain load puts it, the module's own
 * namespace, as does one with libraries of its own, and one the program has
 * loaded itself (the states share the program's copy).
 *
 * The loader unloads a library whose last reference is closed from a
 * destructor only if it is in the namespace being closed: were the module
 * unloaded, its reference on a plug-in in a namespace of its own would
 * leave that namespace taken for good, one more at every load and unload
 * of the module, of the sixteen a process has. So a module that put the
 * plug-in there stays loaded until the process ends, and keeps that one
 * namespace. In the module's own namespace the reference goes when the
 * module is unloaded.
 *
 * While the reference is held the library cannot go away, so the address of
 * its entry, looked up once, stays valid for every later load that returns
 * the same handle, and its namespace is never empty (a load that names an
 * empty namespace fails without giving back the loader's lock, in glibc
 * 2.36 at least).
 *
 * Opens on different threads may race to take the reference: the first to
 * claim it publishes it, the others give theirs back and look the entry up
 * themselves until it is published. No lock is taken.
 *
 * A load that fails costs a search of the file system, ten times a short
 * conversion. Every open still asks for the plug-in, but within a second
 * of a failed load the answer is the same, read from the clock: a plug-in
 * installed later is found by the opens from a second after the failure on.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dlmopen, dlinfo, dladdr */
#endif
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "generic_iconv/engine_internal.h"

namespace {

std::atomic<bool> reference_claimed{false};
std::atomic<void *> module_reference{nullptr};
/* The entry and the namespace of the library module_reference holds;
 * written before the reference is published, so whoever sees the
 * reference sees them. */
std::atomic<translit_fn> module_reference_entry{nullptr};
std::atomic<Lmid_t> reference_namespace{LM_ID_BASE};

/* When the latest load found no plug-in, in milliseconds of the coarse
 * monotonic clock plus one; 0 when none failed since the last that worked. */
std::atomic<long long> missing_since{0};
constexpr long long retry_after_ms = 1000;

long long clock_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000 + 1;
}

/* Runs when the module is unloaded (or the process exits). */
__attribute__((destructor)) void release_translit_plugin()
{
    void *handle = module_reference.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr)
        dlclose(handle);
}

translit_fn look_up_entry(void *handle)
{
    return reinterpret_cast<translit_fn>(dlsym(handle, "transliterate"));
}

/* Takes one more load of the library an open has just loaded (handle, with
 * its entry) as the module's reference, unless another open took it first. */
void claim_reference(void *handle, translit_fn entry)
{
    Lmid_t lmid = LM_ID_BASE;
    void *own = nullptr;
    if (dlinfo(handle, RTLD_DI_LMID, &lmid) != 0 ||
        (own = dlmopen(lmid, icv_translit_plugin_path, RTLD_LAZY)) == nullptr) {
        (void)dlerror(); /* the open goes on without the module's reference */
        return;
    }
    if (own != handle || reference_claimed.exchange(true, std::memory_order_acq_rel)) {
        dlclose(own);
        return;
    }
    module_reference_entry.store(entry, std::memory_order_relaxed);
    reference_namespace.store(lmid, std::memory_order_relaxed);
    module_reference.store(own, std::memory_order_release);
}

#if ICV_PLUGIN_NAMESPACE
/* A load into a namespace of its own found no file: later opens try where
 * a plain load puts it alone, as a failed load there costs less than half
 * as much. */
std::atomic<bool> no_file_alone{false};

/* Whether the loader's message says that the file at the path cannot be
 * opened at all, which a load elsewhere would meet too. */
bool file_cannot_be_opened(const char *message)
{
    static const char cannot_open[] = ": cannot open shared object file";
    const size_t n = strlen(icv_translit_plugin_path);
    return message != nullptr && strncmp(message, icv_translit_plugin_path, n) == 0 &&
           strncmp(message + n, cannot_open, sizeof cannot_open - 1) == 0;
}

/* Keeps this module loaded until the process ends. */
bool stay_loaded()
{
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&stay_loaded), &self) == 0 || self.dli_fname == nullptr)
        return false;
    /* The load is never closed: with RTLD_NODELETE the count does not matter. */
    if (dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr)
        return true;
    (void)dlerror();
    return false;
}

/* The first load, into a namespace of the plug-in's own. False when the
 * plug-in is to be loaded where a plain load puts it. */
bool load_alone(translit_plugin &p)
{
    void *h = dlmopen(LM_ID_NEWLM, icv_translit_plugin_path, RTLD_NOW);
    if (h == nullptr)
        return file_cannot_be_opened(dlerror());
    struct link_map *map;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || map->l_prev != nullptr || map->l_next != nullptr || !stay_loaded()) {
        (void)dlerror();
        dlclose(h); /* the namespace goes with it, and what it brought along */
        return false;
    }
    p.handle = h;
    p.entry = look_up_entry(h);
    claim_reference(h, p.entry);
    return true;
}
#endif

} // namespace

namespace {

/* A load while the module holds no reference: one of the first opens, or
 * every open so far failed to load the plug-in. */
translit_plugin load_without_reference()
{
    translit_plugin p{nullptr, nullptr};
#if ICV_PLUGIN_NAMESPACE
    if (!no_file_alone.load(std::memory_order_relaxed)) {
        p.handle = dlopen(icv_translit_plugin_path, RTLD_LAZY | RTLD_NOLOAD);
        if (p.handle == nullptr) {
            (void)dlerror();
            if (load_alone(p)) {
                if (p.handle == nullptr)
                    no_file_alone.store(true, std::memory_order_relaxed);
                return p;
            }
        }
    }
#endif
    if (p.handle == nullptr)
        p.handle = dlopen(icv_translit_plugin_path, RTLD_LAZY);
    if (p.handle == nullptr)
        return p;
    p.entry = look_up_entry(p.handle);
    claim_reference(p.handle, p.entry);
    return p;
}

} // namespace

translit_plugin load_translit_plugin()
{
    void *const held = module_reference.load(std::memory_order_acquire);
    if (held != nullptr) {
        translit_plugin p{nullptr, nullptr};
        p.handle = dlmopen(reference_namespace.load(std::memory_order_relaxed), icv_translit_plugin_path, RTLD_LAZY);
        if (p.handle == held)
            p.entry = module_reference_entry.load(std::memory_order_relaxed);
        else if (p.handle != nullptr) /* a library other than the one held */
            p.entry = look_up_entry(p.handle);
        return p;
    }
    const long long failed = missing_since.load(std::memory_order_relaxed);
    if (failed != 0 && clock_ms() - failed < retry_after_ms)
        return translit_plugin{nullptr, nullptr};
    const translit_plugin p = load_without_reference();
    missing_since.store(p.handle == nullptr ? clock_ms() : 0, std::memory_order_relaxed);
    return p;
}
