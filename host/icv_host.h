/*
 * The host stand-in: finds the conversion module "FROM%TO.so" for two
 * encoding names in a module directory, loads it with the dynamic loader,
 * resolves its entry points by name and drives them. A C program can use
 * this header; every failure comes back as an icv_status, never as an
 * exception or a crash.
 *
 * Encoding names are matched without regard to ASCII case and through the
 * aliases of a data file beside the modules (ICV_ALIAS_FILE).
 *
 * Where modules are looked for, in this order of preference: the directory
 * a caller passes, else the directories of the environment variable
 * ICV_MODULE_PATH (colon-separated, searched in order; absolute names only,
 * an empty or relative entry is refused; ignored in set-user-ID and
 * set-group-ID programs), else the module directory found relative to this
 * library's own file: <prefix>/lib/iconv when installed, the build's
 * iconv-modules in the build tree.
 */
#ifndef ICV_HOST_H
#define ICV_HOST_H

#include <stddef.h>
#include <stdint.h>

/* The behaviour bits that icv_open and icv_conv_open take, and the
 * requests of icv_control. */
#include "icv_flags.h"

/* The library's interface: the only symbols it exports. */
#if defined(__GNUC__)
#define ICV_HOST_API __attribute__((visibility("default")))
#else
#define ICV_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Longest encoding name accepted, in bytes. */
#define ICV_NAME_MAX 64
/* Environment variable that replaces the built-in module directory. */
#define ICV_MODULE_PATH_ENV "ICV_MODULE_PATH"

typedef enum icv_status {
    ICV_OK = 0,
    ICV_ERR_BAD_NAME,     /* empty, too long, or holds '/', '%', "..", NUL or a non-printable byte */
    ICV_ERR_BAD_ARGUMENT, /* a required pointer is null, a directory name is empty, or ICV_MODULE_PATH has an empty or
                             relative entry */
    ICV_ERR_MODULE_NOT_FOUND, /* no FROM%TO.so in any directory searched */
    ICV_ERR_MODULE_LOAD,      /* the file exists but the dynamic loader refused it */
    ICV_ERR_SYMBOL_MISSING,   /* the module lacks one of the entry points */
    ICV_ERR_OPEN_FAILED,      /* the module's open entry point failed; see sys_errno */
    ICV_ERR_DIR_UNREADABLE,   /* a module directory cannot be listed; see sys_errno */
    ICV_ERR_NO_MEMORY,
    ICV_ERR_ALIAS_FILE /* the alias file is there but is no regular file or cannot be read; see detail */
} icv_status;

/* Details of a failure, filled by every call that takes one (it may be
 * null). detail names the path, symbol or loader message involved. */
typedef struct icv_error {
    icv_status status;
    int sys_errno; /* errno for ICV_ERR_OPEN_FAILED and ICV_ERR_DIR_UNREADABLE, else 0 */
    char detail[512];
} icv_error;

/* "ICV_ERR_BAD_NAME" and so on; "ICV_UNKNOWN_STATUS" for other values. */
ICV_HOST_API const char *icv_status_name(icv_status status);
/* A short sentence for people: "encoding name refused". */
ICV_HOST_API const char *icv_status_message(icv_status status);

/* ICV_OK when name[0..len-1] may become part of a module's file name. */
ICV_HOST_API icv_status icv_check_name(const char *name, size_t len);

/* The directory list searched when the caller gives none: ICV_MODULE_PATH
 * if set and not empty (and the program runs with its user's privileges),
 * else the module directory beside the library. A search with a list that
 * holds an empty or relative entry fails with ICV_ERR_BAD_ARGUMENT. */
ICV_HOST_API const char *icv_default_module_path(void);

/* A loaded module. module_dir: one directory, or null for the default. */
typedef struct icv_module icv_module;

ICV_HOST_API icv_status icv_module_load(const char *from, const char *to, const char *module_dir, icv_module **out,
                                        icv_error *err);
/* Gives the module back; a conversion still open on it must be closed
 * first. Null is ignored. The library itself stays loaded for later loads
 * of the same file (one reference per process, given back when the file
 * changes on disk), so that loading a module again costs no mapping and
 * relocation of it. */
ICV_HOST_API void icv_module_unload(icv_module *module);
/* The file the module was loaded from. */
ICV_HOST_API const char *icv_module_path(const icv_module *module);

/* One-shot conversion of a whole string through the module's _icv_iconvstr:
 * the module's result (size_t)-1 with errno on failure; lengths updated in
 * place as the module does. */
ICV_HOST_API size_t icv_convert_string(icv_module *module, const char *in, size_t *inlen, char *out, size_t *outlen,
                                       int flags);

/* An open conversion. */
typedef struct icv_conv icv_conv;

/* Opens a conversion on a loaded module: through _icv_open when flags is 0,
 * through _icv_open_attr otherwise. The module must outlive the conversion. */
ICV_HOST_API icv_status icv_conv_open(icv_module *module, uint32_t flags, icv_conv **out, icv_error *err);
/* Loads the module for FROM%TO and opens a conversion on it; closing the
 * conversion gives the module back. The same names opened again within a
 * second, in the same directories, resolve to the same module without the
 * file system being consulted again. */
ICV_HOST_API icv_status icv_open(const char *from, const char *to, const char *module_dir, uint32_t flags,
                                 icv_conv **out, icv_error *err);
/* Closes the conversion (and the module, if icv_open loaded it). Null is ignored. */
ICV_HOST_API void icv_close(icv_conv *conv);
/* The module a conversion runs on. */
ICV_HOST_API icv_module *icv_conv_module(icv_conv *conv);

/* One converting call (_icv_iconv): the module's result, (size_t)-1 with
 * errno E2BIG, EILSEQ or EINVAL on failure. */
ICV_HOST_API size_t icv_convert(icv_conv *conv, const char **in, size_t *inleft, char **out, size_t *outleft);
/* The end-of-input call (_icv_iconv with no input): writes what the
 * conversion still holds and returns it to its initial state. out may be
 * null to reset without writing. (size_t)-1 with errno E2BIG when out is
 * too small; call again with more room. */
ICV_HOST_API size_t icv_reset(icv_conv *conv, char **out, size_t *outleft);
/* What the last converting call counted as having no identical form in
 * the output encoding (the state's non_id_count: input bytes of such
 * characters), also when that call failed; 0 for null. */
ICV_HOST_API size_t icv_non_identical(const icv_conv *conv);
/* A control request (_icv_iconvctl): 0, or -1 with errno. */
ICV_HOST_API int icv_control(icv_conv *conv, int request, int32_t *arg);

/* The file beside the modules that names aliases, one a line:
 * "alias ALIAS CANONICAL", with '#' starting a comment. Lines of any other
 * shape, and names icv_check_name refuses, are ignored. It is read once per
 * process, and again when its size or modification time changes (so are
 * the module names a directory holds). A missing file names no aliases; one
 * that is no regular file (a FIFO is never waited on) or cannot be read
 * fails the calls that consult it with ICV_ERR_ALIAS_FILE. */
#define ICV_ALIAS_FILE "icv-aliases"

/* The name a module file uses for the encoding NAME: the name of a module's
 * encoding equal to NAME but for ASCII case, else the canonical name of an
 * alias equal to NAME but for ASCII case, else NAME itself. The modules and
 * alias files of module_dir (null: the default path) are consulted. A name
 * icv_check_name refuses is refused before anything is looked up;
 * canonical receives at most ICV_NAME_MAX + 1 bytes. icv_module_load and
 * icv_open resolve their names this way. */
ICV_HOST_API icv_status icv_resolve_name(const char *name, const char *module_dir, char *canonical,
                                         size_t canonical_size, icv_error *err);

/* Calls fn for each alias of the alias files in module_dir (null: the
 * default path), in file order, earlier directories first; an alias given
 * more than once counts once, as first given. fn returns 0 to go on. */
typedef int (*icv_alias_fn)(const char *alias, const char *canonical, void *ctx);
ICV_HOST_API icv_status icv_list_aliases(const char *module_dir, icv_alias_fn fn, void *ctx, icv_error *err);

/* Lists the conversions in module_dir (null: the default path), sorted by
 * name; a name found in more than one directory is reported once, from the
 * first. The callback returns 0 to go on, anything else to stop. */
typedef int (*icv_list_fn)(const char *from, const char *to, const char *path, void *ctx);
ICV_HOST_API icv_status icv_list_conversions(const char *module_dir, icv_list_fn fn, void *ctx, icv_error *err);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_H */
