/*
 * Internal invariants end the program through the system's assertion report
 * in every build: the report names the condition, so the condition texts are
 * part of the module's behaviour. Include this last, after any header that
 * may pull in <assert.h> under NDEBUG.
 */
#ifdef NDEBUG
#undef NDEBUG
#endif
#include <assert.h>
