/*
 * icvconv: converts files between encodings through the project's
 * conversion modules, in the manner of iconv(1). This file holds the
 * command line: options, the checks made before any byte is converted,
 * and the order of open, convert, reset and close. The streaming itself is
 * in stream_converter.cpp.
 *
 * Exit status: 0 success; 1 conversion or I/O errors, an input that could
 * not be read, and also text that was lost without being asked for
 * (characters written as "?" without an unmappable-character policy,
 * anything dropped by -c, where glibc's iconv(1) exits with 0); 2 usage
 * errors (options, encoding names, a missing or unusable module).
 */
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "generic_iconv/generic_iconv.h"
#include "host/icv_host.h"
#include "tools/closeout.h"
#include "tools/encoding_traits.h"
#include "tools/interrupt_cleanup.h"
#include "tools/messages.h"
#include "tools/output_file.h"
#include "tools/output_sink.h"
#include "tools/progress_line.h"
#include "tools/stream_converter.h"
#include "tools/translit_plugin_probe.h"

static_assert(sizeof(off_t) == 8, "icvconv reads and writes files over 2 GiB: build with _FILE_OFFSET_BITS=64");

namespace {

constexpr int exit_ok = 0;
constexpr int exit_conversion = 1;
constexpr int exit_usage = 2;

constexpr size_t default_read_size = 64 * 1024;
constexpr size_t max_read_size = 16 * 1024 * 1024;
constexpr size_t output_size = 256 * 1024;
constexpr long default_progress_interval_ms = 250;

// Policies a person can pick; only one of each group at a time.
enum class policy_group { invalid_input, unmappable, restore };

struct policy {
    const char *option;
    uint32_t bits;
    policy_group group;
};

constexpr policy policies[] = {
    {"discard-invalid", ILLEGAL_DISCARD, policy_group::invalid_input},
    {"replace-invalid", STR_REPLACE_INVALID, policy_group::invalid_input},
    {"hex-invalid", ILLEGAL_REPLACE_HEX, policy_group::invalid_input},
    {"restore-hex", ILLEGAL_HEX_TO_BYTE | NON_ID_HEX_TO_BYTE, policy_group::restore},
    {"translit", NON_ID_TRANSLITERATE, policy_group::unmappable},
    {"discard-unmappable", NON_ID_DISCARD, policy_group::unmappable},
    {"hex-unmappable", NON_ID_REPLACE_HEX, policy_group::unmappable},
};
constexpr int policy_count = sizeof policies / sizeof policies[0];
constexpr int discard_invalid_policy = 0;
constexpr int translit_policy = 4;
static_assert(policies[discard_invalid_policy].bits == ILLEGAL_DISCARD);
static_assert(policies[translit_policy].bits == NON_ID_TRANSLITERATE);

// iconv(1)'s suffixes of the output encoding's name, and the policies they stand for.
struct name_suffix {
    const char *name;
    int policy_index;
};
constexpr name_suffix suffixes[] = {
    {"TRANSLIT", translit_policy},
    {"IGNORE", discard_invalid_policy},
};

// Option values of long options without a short form; policies use
// option_policy_first + their index.
enum {
    option_module_dir = 256,
    option_force,
    option_buffer_size,
    option_progress_interval,
    option_verbose,
    option_policy_first,
};

struct options {
    std::string from, to, output;
    bool from_locale = false, to_locale = false; // taken from the locale's character set
    const char *module_dir = nullptr;
    bool list = false, quiet = false, force = false, verbose = false;
    uint32_t flags = 0;
    int chosen_policy[3] = {-1, -1, -1}; // per group: index into policies
    size_t read_size = default_read_size;
    long progress_interval_ms = default_progress_interval_ms;
    std::vector<std::string> inputs;
};

const char usage_text[] = "Usage: icvconv [-f FROM] [-t TO[//TRANSLIT][//IGNORE]] [OPTION...] [FILE...]\n"
                          "  or:  icvconv -l [--module-dir DIR]\n"
                          "Convert FILEs (standard input when none is given, or for \"-\") from encoding\n"
                          "FROM to encoding TO through the conversion module FROM%TO.so.\n"
                          "\n"
                          "  -f, --from-code=NAME    encoding of the input (default: the locale's)\n"
                          "  -t, --to-code=NAME      encoding of the output (default: the locale's);\n"
                          "                          NAME//TRANSLIT is --translit, NAME//IGNORE is -c\n"
                          "  -o, --output=FILE       write to FILE instead of standard output\n"
                          "  -l, --list              list the conversions available\n"
                          "      --module-dir=DIR    look for modules in DIR only (default: $" ICV_MODULE_PATH_ENV ",\n"
                          "                          a colon-separated list of absolute directory names,\n"
                          "                          else the installed modules)\n"
                          "\n"
                          "Invalid input (at most one of these; without one, conversion stops there):\n"
                          "  -c, --discard-invalid   drop it, and characters the output encoding lacks\n"
                          "                          unless one of their policies is given\n"
                          "      --replace-invalid   write \"?\" in its place\n"
                          "      --hex-invalid       write each of its bytes as IL--XX\n"
                          "Characters the output encoding lacks (at most one of these; default \"?\"):\n"
                          "      --translit          transliterate them through the plug-in\n"
                          "      --discard-unmappable  drop them\n"
                          "      --hex-unmappable    write each of their input bytes as NI--XX\n"
                          "Escapes in the input:\n"
                          "      --restore-hex       turn IL--XX and NI--XX back into the byte XX\n"
                          "\n"
                          "  -q, --quiet, -s, --silent  no progress line and no notes\n"
                          "      --verbose           name each FILE on standard error as it starts\n"
                          "      --force             write to a terminal even when TO is not text (UCS-4, UTF-16...)\n"
                          "  -h, --help              show this help\n"
                          "  -V, --version           show the version\n"
                          "\n"
                          "icvconv has only the conversions of its modules, which icvconv -l lists\n"
                          "(HZ-GB2312 to and from UCS-4LE and UTF-8, among others); the system's\n"
                          "iconv(1) covers the rest.\n"
                          "\n"
                          "Several FILEs are separate texts, as with iconv(1): each ends in the initial\n"
                          "state and the next starts there. A FILE that cannot be opened or read is\n"
                          "reported and skipped. On invalid or incomplete input the output converted so\n"
                          "far is written and the message names the file, byte offset, line and bytes.\n"
                          "With -o, FILE is replaced only when the run ends: what converted is kept after\n"
                          "invalid input, but a write or read error, a skipped FILE or a signal leaves\n"
                          "FILE as it was.\n"
                          "\n"
                          "Exit status: 0 success; 1 conversion or I/O error, a FILE skipped, characters\n"
                          "written as \"?\" without one of the policies for characters the output lacks,\n"
                          "or anything dropped by -c; 2 usage error.\n";

const char version_text[] = "icvconv (hzgb2312-iconv) " ICV_VERSION "\n"
                            "Copyright (c) 2026 the hzgb2312-iconv authors.\n"
                            "License MIT: <https://opensource.org/licenses/MIT>.\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

// --help and --version: the text, then exit 0 only if it was written.
[[noreturn]] void print_and_exit(const char *text)
{
    std::exit(write_to_stdout(text) ? exit_ok : exit_conversion);
}

[[noreturn]] void usage_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void usage_error(const char *fmt, ...)
{
    std::fputs("icvconv: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputs("\nTry 'icvconv --help' for more information.\n", stderr);
    std::exit(exit_usage);
}

size_t parse_size(const char *option, const char *text, size_t low, size_t high)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || end == text || *end || *text == '-' || v < low || v > high)
        usage_error("--%s needs a number from %zu to %zu, not '%s'", option, low, high, text);
    return static_cast<size_t>(v);
}

void choose_policy(options &opt, int index)
{
    const policy &p = policies[index];
    int &slot = opt.chosen_policy[static_cast<int>(p.group)];
    if (slot >= 0 && slot != index)
        usage_error("--%s and --%s cannot be used together", policies[slot].option, p.option);
    slot = index;
    opt.flags |= p.bits;
}

// "NAME//TRANSLIT//IGNORE" (or "NAME//TRANSLIT,IGNORE") as iconv(1) takes
// it: the name, and the suffixes' policies chosen like their options.
void take_suffixes(options &opt)
{
    const size_t at = opt.to.find("//");
    if (at == std::string::npos)
        return;
    const std::string given = opt.to;
    std::string rest = given.substr(at + 2);
    opt.to.erase(at);
    for (char &c : rest)
        if (c == '/')
            c = ',';
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(',', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string word = rest.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        const name_suffix *found = nullptr;
        for (const name_suffix &sfx : suffixes)
            if (strcasecmp(word.c_str(), sfx.name) == 0)
                found = &sfx;
        if (!found)
            usage_error("unknown suffix '%s' in '%s' (known: //TRANSLIT, //IGNORE)", word.c_str(), given.c_str());
        choose_policy(opt, found->policy_index);
    }
}

options parse_options(int argc, char **argv)
{
    std::vector<option> longopts = {
        {"from-code", required_argument, nullptr, 'f'},
        {"to-code", required_argument, nullptr, 't'},
        {"output", required_argument, nullptr, 'o'},
        {"list", no_argument, nullptr, 'l'},
        {"module-dir", required_argument, nullptr, option_module_dir},
        {"quiet", no_argument, nullptr, 'q'},
        {"silent", no_argument, nullptr, 's'},
        {"force", no_argument, nullptr, option_force},
        {"verbose", no_argument, nullptr, option_verbose},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        // For tests: the size of each read, and the progress line's interval.
        {"buffer-size", required_argument, nullptr, option_buffer_size},
        {"progress-interval", required_argument, nullptr, option_progress_interval},
    };
    for (int i = 0; i < policy_count; i++)
        longopts.push_back({policies[i].option, no_argument, nullptr, option_policy_first + i});
    longopts.push_back({nullptr, 0, nullptr, 0});

    options opt;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:o:lcqshV", longopts.data(), nullptr)) != -1) {
        switch (c) {
        case 'f':
            opt.from = optarg;
            break;
        case 't':
            opt.to = optarg;
            break;
        case 'o':
            opt.output = optarg;
            break;
        case 'l':
            opt.list = true;
            break;
        case 'c':
            choose_policy(opt, discard_invalid_policy);
            break;
        case 'q':
        case 's':
            opt.quiet = true;
            break;
        case 'h':
            print_and_exit(usage_text);
        case 'V':
            print_and_exit(version_text);
        case option_module_dir:
            opt.module_dir = optarg;
            break;
        case option_force:
            opt.force = true;
            break;
        case option_verbose:
            opt.verbose = true;
            break;
        case option_buffer_size:
            opt.read_size = parse_size("buffer-size", optarg, 1, max_read_size);
            break;
        case option_progress_interval:
            opt.progress_interval_ms = static_cast<long>(parse_size("progress-interval", optarg, 0, 60000));
            break;
        case ':':
            usage_error("option '%s' needs an argument", argv[optind - 1]);
        case '?':
            if (std::strncmp(argv[optind - 1], "--", 2) == 0) {
                const char *arg = argv[optind - 1];
                if (const char *eq = std::strchr(arg, '='))
                    usage_error("option '%.*s' takes no argument", static_cast<int>(eq - arg), arg);
                usage_error("unknown option '%s'", arg);
            }
            usage_error("unknown option '-%c'", optopt);
        default:
            choose_policy(opt, c - option_policy_first);
            break;
        }
    }
    for (int i = optind; i < argc; i++)
        opt.inputs.emplace_back(argv[i]);
    if (opt.module_dir && !*opt.module_dir)
        usage_error("--module-dir needs a directory name");
    // A relative directory is taken, being asked for by name, but as the
    // directory it names now: messages then show where modules came from.
    if (opt.module_dir && *opt.module_dir != '/') {
        static std::string absolute_dir;
        if (char *real = realpath(opt.module_dir, nullptr)) {
            absolute_dir = real;
            std::free(real);
            opt.module_dir = absolute_dir.c_str();
        }
    }
    if (!opt.list) {
        take_suffixes(opt);
        // -c drops what cannot be written too, as iconv(1) does, unless
        // another way for such characters was chosen.
        if ((opt.flags & ILLEGAL_DISCARD) && opt.chosen_policy[static_cast<int>(policy_group::unmappable)] < 0)
            opt.flags |= NON_ID_DISCARD;
        if (opt.from.empty() || opt.to.empty()) {
            const char *codeset = nl_langinfo(CODESET);
            if (!codeset || !*codeset)
                usage_error("the locale names no character set; give both -f FROM and -t TO");
            if (opt.from.empty()) {
                opt.from = codeset;
                opt.from_locale = true;
            }
            if (opt.to.empty()) {
                opt.to = codeset;
                opt.to_locale = true;
            }
        }
        if (opt.inputs.empty())
            opt.inputs.emplace_back("-");
    }
    return opt;
}

// The aliases of the module directories, for the listing.
struct alias_list {
    std::vector<std::pair<std::string, std::string>> entries; // alias, canonical
};

int collect_alias(const char *alias, const char *canonical, void *ctx)
{
    static_cast<alias_list *>(ctx)->entries.emplace_back(alias, canonical);
    return 0;
}

bool same_name(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// " [NAME: ALIAS ALIAS]" for a name with aliases, else nothing.
std::string aliases_of(const alias_list &aliases, const char *name)
{
    std::string text;
    for (const auto &[alias, canonical] : aliases.entries)
        if (same_name(canonical, name))
            text += " " + alias;
    return text.empty() ? text : std::string(" [") + name + ":" + text + "]";
}

struct listing {
    alias_list aliases;
    std::string text;
};

int print_conversion(const char *from, const char *to, const char *, void *ctx)
{
    listing &l = *static_cast<listing *>(ctx);
    l.text += std::string(from) + " -> " + to + aliases_of(l.aliases, from) + aliases_of(l.aliases, to) + "\n";
    return 0;
}

int list_conversions(const options &opt)
{
    icv_error err{};
    listing l;
    if (icv_list_aliases(opt.module_dir, collect_alias, &l.aliases, &err) != ICV_OK ||
        icv_list_conversions(opt.module_dir, print_conversion, &l, &err) != ICV_OK) {
        report_error("%s: %s", icv_status_message(err.status), err.detail);
        return exit_usage;
    }
    return write_to_stdout(l.text) ? exit_ok : exit_conversion;
}

// The name as the module files spell it, for what icvconv guesses from a
// name; the name as given when it cannot be resolved (opening reports why).
std::string canonical_name(const options &opt, const std::string &name)
{
    char canonical[ICV_NAME_MAX + 1];
    if (icv_resolve_name(name.c_str(), opt.module_dir, canonical, sizeof canonical, nullptr) != ICV_OK)
        return name;
    return canonical;
}

int exit_status_of(icv_status status)
{
    return status == ICV_ERR_OPEN_FAILED || status == ICV_ERR_NO_MEMORY ? exit_conversion : exit_usage;
}

progress_line *active_progress = nullptr;

void erase_progress()
{
    if (active_progress)
        active_progress->erase();
}

// Converts one input.
stream_result convert_input(stream_converter &converter, const std::string &input)
{
    bool is_stdin = input == "-";
    int fd = is_stdin ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_error("cannot open input file %s: %s", printable_name(input).c_str(), std::strerror(errno));
        return stream_result::unreadable;
    }
    struct stat sb;
    const bool regular = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
    const uint64_t size = regular ? static_cast<uint64_t>(sb.st_size) : 0;
    // A line drawn while someone types the input would mix with the typing.
    stream_result r = converter.convert(fd, is_stdin ? "<stdin>" : printable_name(input), regular, size, !isatty(fd));
    if (!is_stdin)
        ::close(fd);
    return r;
}

// Names the locale's character set when a conversion to or from it is
// missing: the user never typed that name.
void explain_locale_default(const options &opt)
{
    if (opt.from_locale)
        report_error("the input encoding defaults to the locale's character set %s; give it with -f NAME",
                     opt.from.c_str());
    if (opt.to_locale)
        report_error("the output encoding defaults to the locale's character set %s; give it with -t NAME",
                     opt.to.c_str());
}

// Opens the conversion. When -c is to report whether it dropped anything,
// the module starts without ILLEGAL_DISCARD and gets it at the first
// invalid input; a module that takes no control requests gets it at once.
icv_status open_conversion(const options &opt, bool &track_drops, icv_conv **conv, icv_error *err)
{
    track_drops = false;
    if (!(opt.flags & ILLEGAL_DISCARD))
        return icv_open(opt.from.c_str(), opt.to.c_str(), opt.module_dir, opt.flags, conv, err);
    icv_status s = icv_open(opt.from.c_str(), opt.to.c_str(), opt.module_dir, opt.flags & ~ILLEGAL_DISCARD, conv, err);
    if (s != ICV_OK)
        return s;
    int32_t flags = 0;
    if (icv_control(*conv, CTL_GET_FLAGS, &flags) == 0) {
        track_drops = true;
        return ICV_OK;
    }
    icv_close(*conv);
    *conv = nullptr;
    return icv_open(opt.from.c_str(), opt.to.c_str(), opt.module_dir, opt.flags, conv, err);
}

int convert(const options &opt)
{
    icv_conv *conv = nullptr;
    icv_error err{};
    bool track_drops = false;
    if (icv_status s = open_conversion(opt, track_drops, &conv, &err); s != ICV_OK) {
        report_error("%s: %s", icv_status_message(s), err.detail);
        if (s == ICV_ERR_MODULE_NOT_FOUND) {
            explain_locale_default(opt);
            std::fputs("icvconv: 'icvconv -l' lists the conversions available\n", stderr);
        }
        return exit_status_of(s);
    }
    if ((opt.flags & NON_ID_TRANSLITERATE) && !opt.quiet && !translit_plugin_loaded())
        report_error("note: the transliteration plug-in %s could not be loaded; "
                     "--translit writes the replacement character instead",
                     translit_plugin_path());
    const std::string from = canonical_name(opt, opt.from), to = canonical_name(opt, opt.to);
    bool to_stdout = opt.output.empty() || opt.output == "-";
    if (to_stdout && !opt.force && isatty(STDOUT_FILENO) && is_binary_encoding(to)) {
        report_error("refusing to write %s to a terminal, where it is unreadable; "
                     "use -o FILE or a pipe, or --force",
                     to.c_str());
        icv_close(conv);
        return exit_usage;
    }
    output_file file(to_stdout ? std::string() : opt.output);
    if (!to_stdout) {
        if (output_open_result r = file.open(opt.inputs); r != output_open_result::ok) {
            icv_close(conv);
            return r == output_open_result::same_as_input ? exit_usage : exit_conversion;
        }
    }

    progress_line progress(!opt.quiet && isatty(STDERR_FILENO), opt.progress_interval_ms);
    active_progress = &progress;
    set_message_hook(erase_progress);
    output_sink out(to_stdout ? STDOUT_FILENO : file.fd(), to_stdout ? "standard output" : printable_name(opt.output),
                    output_size);
    stream_converter converter(conv, out, opt.read_size, from, newline_unit_of(from), progress);
    if (track_drops)
        converter.discard_invalid_input();

    // The first failure that ends the run; a skipped input does not.
    stream_result result = stream_result::ok;
    bool skipped = false;
    for (const std::string &input : opt.inputs) {
        if (opt.verbose)
            report_plain("%s:", printable_name(input).c_str());
        const stream_result r = convert_input(converter, input);
        // Each file is a text of its own, and the output after an error
        // ends in the initial state too.
        const stream_result ended = out.failed() ? stream_result::io_error : converter.finish();
        if (r == stream_result::unreadable)
            skipped = true;
        else if (r != stream_result::ok)
            result = r;
        if (result == stream_result::ok)
            result = ended;
        if (result != stream_result::ok)
            break;
    }
    // What converted before invalid input is kept, as iconv(1) does; a
    // file that lacks a skipped input's part, or whose writing failed,
    // does not replace FILE. (What went to a pipe or device cannot be
    // taken back.)
    bool written = out.flush();
    if (written)
        written = file.sync();
    written = out.close() && written;
    if (!written && result == stream_result::ok)
        result = stream_result::io_error;
    if (!written || skipped)
        file.abandon();
    else if (!file.commit() && result == stream_result::ok)
        result = stream_result::io_error;
    progress.erase();
    set_message_hook(nullptr);
    icv_close(conv);
    if (skipped && result == stream_result::ok)
        result = stream_result::unreadable;
    int status = result == stream_result::ok ? exit_ok : exit_conversion;

    // Text lost without being asked for fails the run; the note then says
    // why even under --quiet. What -c drops fails it too, though quietly
    // under --quiet: glibc's iconv(1) exits with 0 then, but a script
    // should learn that its output lacks part of the text.
    const bool asked_for_replacement = opt.chosen_policy[static_cast<int>(policy_group::unmappable)] >= 0;
    const bool dropped_by_c = !asked_for_replacement && (opt.flags & NON_ID_DISCARD);
    const bool lost_unasked = !asked_for_replacement && converter.non_identical() > 0;
    if (result == stream_result::ok && converter.non_identical() > 0 &&
        (!opt.quiet || (lost_unasked && !dropped_by_c))) {
        const uint64_t bytes = converter.non_identical();
        const size_t size = fixed_char_size(from);
        const uint64_t count = size ? bytes / size : bytes;
        const char *how = asked_for_replacement ? "" : dropped_by_c ? " and were dropped" : " and became \"?\"";
        if (size)
            report_error("note: %" PRIu64 " character%s had no identical form in %s%s", count, count == 1 ? "" : "s",
                         to.c_str(), count == 1 && dropped_by_c ? " and was dropped" : how);
        else
            report_error("note: %" PRIu64 " input bytes had no identical form in %s%s", bytes, to.c_str(), how);
    }
    if (lost_unasked)
        status = exit_conversion;
    if (converter.dropped()) {
        if (!opt.quiet && result == stream_result::ok)
            report_error("note: invalid input was dropped");
        status = exit_conversion;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    close_standard_streams_at_exit(exit_conversion);
    install_interrupt_cleanup();
    options opt = parse_options(argc, argv);
    return opt.list ? list_conversions(opt) : convert(opt);
}
