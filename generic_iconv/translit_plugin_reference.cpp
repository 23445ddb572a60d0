/*
 * The module's own reference on the transliteration plug-in. Every open
 * loads the plug-in and every close closes it; without a reference of the
 * module's own, the last close unloads the library and the next open maps,
 * relocates and initialises it again, which costs far more than a short
 * conversion. Once any open has found the plug-in, the module holds one
 * more reference until the module itself is unloaded, so that later loads
 * and closes only move the dynamic loader's count.
 *
 * The reference is one atomic word set by compare-and-swap: opens on
 * different threads may race to take it, the first one keeps its load and
 * the others give theirs back, and no lock is taken.
 */
#include <dlfcn.h>

#include <atomic>

#include "generic_iconv/engine_internal.h"

namespace {

std::atomic<void *> module_reference{nullptr};

/* Runs when the module is unloaded (or the process exits). */
__attribute__((destructor)) void release_translit_plugin()
{
    void *handle = module_reference.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr)
        dlclose(handle);
}

} // namespace

void hold_translit_plugin()
{
    if (module_reference.load(std::memory_order_acquire) != nullptr)
        return;
    void *handle = dlopen(icv_translit_plugin_path, RTLD_LAZY);
    if (handle == nullptr)
        return;
    void *expected = nullptr;
    if (!module_reference.compare_exchange_strong(expected, handle, std::memory_order_acq_rel))
        dlclose(handle); /* another open took it first */
}
