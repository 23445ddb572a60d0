/*
 * The module's own reference on the transliteration plug-in. Every open
 * loads the plug-in and every close closes it; without a reference of the
 * module's own, the last close unloads the library and the next open maps,
 * relocates and initialises it again, which costs far more than a short
 * conversion. Once any open has found the plug-in, the module holds one
 * more reference until the module itself is unloaded, so that later loads
 * and closes only move the dynamic loader's count.
 *
 * While that reference is held the library cannot go away, so the address
 * of its entry, looked up once, stays valid for every later load that
 * returns the same handle.
 *
 * While it is held, later loads name the namespace the plug-in lives in:
 * a load that must work out its caller's namespace first searches every
 * loaded object for the caller's address, a twentieth of a short open and
 * close. It is the namespace a load from this module goes to, so the handle
 * is the same, and the reference keeps it from being empty (a load that
 * names an empty namespace fails without giving back the loader's lock, in
 * glibc 2.36 at least).
 *
 * Opens on different threads may race to take the reference: the first to
 * claim it publishes its load, the others give theirs back and look the
 * entry up themselves until the reference is published. No lock is taken.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dlmopen, dlinfo */
#endif
#include <dlfcn.h>

#include <atomic>

#include "generic_iconv/engine_internal.h"

namespace {

std::atomic<bool> reference_claimed{false};
std::atomic<void *> module_reference{nullptr};
/* The entry in the library module_reference holds; written before the
 * reference is published, so whoever sees the reference sees the entry. */
std::atomic<translit_fn> module_reference_entry{nullptr};
/* The namespace of the library module_reference holds, when the loader
 * told it; written before the reference is published. */
std::atomic<bool> namespace_known{false};
std::atomic<Lmid_t> reference_namespace{LM_ID_BASE};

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

} // namespace

void *load_translit_plugin()
{
    if (module_reference.load(std::memory_order_acquire) != nullptr &&
        namespace_known.load(std::memory_order_relaxed))
        return dlmopen(reference_namespace.load(std::memory_order_relaxed), icv_translit_plugin_path, RTLD_LAZY);
    return dlopen(icv_translit_plugin_path, RTLD_LAZY);
}

translit_fn translit_plugin_entry(void *handle)
{
    void *held = module_reference.load(std::memory_order_acquire);
    if (held == handle)
        return module_reference_entry.load(std::memory_order_relaxed);
    const translit_fn entry = look_up_entry(handle);
    if (held != nullptr)
        return entry; /* a library other than the one held */
    void *own = dlopen(icv_translit_plugin_path, RTLD_LAZY);
    if (own == nullptr) {
        (void)dlerror(); /* the open goes on without the module's reference */
        return entry;
    }
    if (reference_claimed.exchange(true, std::memory_order_acq_rel)) {
        dlclose(own); /* another open took it first */
        return entry;
    }
    module_reference_entry.store(own == handle ? entry : look_up_entry(own), std::memory_order_relaxed);
    Lmid_t lmid = LM_ID_BASE;
    if (dlinfo(own, RTLD_DI_LMID, &lmid) == 0) {
        reference_namespace.store(lmid, std::memory_order_relaxed);
        namespace_known.store(true, std::memory_order_relaxed);
    } else {
        (void)dlerror();
    }
    module_reference.store(own, std::memory_order_release);
    return entry;
}
