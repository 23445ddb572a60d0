/*
 * Whether the transliteration plug-in is in use: after a conversion is open,
 * the module has loaded the plug-in from the fixed path it was built with,
 * or failed to. icvconv is built with the same path, so it can tell.
 */
#ifndef ICVCONV_TRANSLIT_PLUGIN_PROBE_H
#define ICVCONV_TRANSLIT_PLUGIN_PROBE_H

// The path the modules load the plug-in from.
const char *translit_plugin_path();

// True when the plug-in is loaded in this process and has its entry
// "transliterate". Loads nothing itself.
bool translit_plugin_loaded();

#endif
