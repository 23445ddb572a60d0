/*
 * A library at a module's plug-in path that loads but has no "transliterate"
 * entry: the module must treat it as no transliteration at all.
 */
extern "C" __attribute__((visibility("default"))) int transliterate_unused(void)
{
    return 0;
}
