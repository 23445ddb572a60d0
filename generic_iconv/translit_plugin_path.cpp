/*
 * Where the transliteration plug-in is loaded from. Compiled once per module
 * build, so that test builds can point a module at a plug-in of their own.
 */
#include "generic_iconv/engine_internal.h"

#ifndef ICV_TRANSLIT_PLUGIN_PATH
#define ICV_TRANSLIT_PLUGIN_PATH "/usr/lib/iconv/glyphshift.so.1"
#endif

extern const char icv_translit_plugin_path[] = ICV_TRANSLIT_PLUGIN_PATH;
