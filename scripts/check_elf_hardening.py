#!/usr/bin/env python3
"""Checks the hardening properties of ELF programs and shared objects.

    check_elf_hardening.py [--build DIR]... [--installed ROOT]... [-v]
    check_elf_hardening.py --self-test

Every ELF program and shared object under each DIR or ROOT (symbolic links
and CMake's own probe binaries under CMakeFiles/ left out) must have:

  full RELRO   a PT_GNU_RELRO segment and immediate binding (DT_BIND_NOW,
               DF_BIND_NOW or DF_1_NOW)
  NX           a PT_GNU_STACK segment without PF_X
  PIE          programs are ET_DYN with a PT_INTERP (ET_EXEC fails)
  no TEXTREL   no DT_TEXTREL, no DF_TEXTREL

and, in an installed tree (--installed), no DT_RPATH, and a DT_RUNPATH only
of entries relative to the file itself ($ORIGIN/...) that lead to a
directory inside ROOT: such an entry is how an installed program finds the
project's library wherever the tree is installed, and it names no build
directory and nothing outside the tree. The build tree's programs and
libraries carry the build's own run paths, which installing removes or
replaces; there an entry must still be absolute or relative to $ORIGIN: an
empty or relative entry (a trailing ':', "lib") makes the loader search the
working directory, where anyone may have put a library.

Reported, never failed on, because a file has them only if its code calls
for them: the stack protector (__stack_chk_fail imported), fortified libc
calls (__*_chk imported) and x86 CET marking (IBT, SHSTK in the GNU property
note). Exit status 0 if every file passes, 1 if any fails, 2 if no ELF file
was found at all.

--self-test builds fixtures with cc (unhardened, lazily bound, with an
executable stack, with text relocations, with run paths, and hardened ones)
and checks that each fails with exactly the expected reasons.
"""

import argparse
import mmap
import os
import struct
import subprocess
import sys
import tempfile

ET_EXEC, ET_DYN = 2, 3
EM_386, EM_X86_64 = 3, 62
PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_NOTE = 1, 2, 3, 4
PT_GNU_STACK, PT_GNU_RELRO, PT_GNU_PROPERTY = 0x6474E551, 0x6474E552, 0x6474E553
PF_X = 0x1
DT_NULL, DT_STRTAB, DT_RPATH, DT_TEXTREL, DT_BIND_NOW, DT_RUNPATH, DT_FLAGS = 0, 5, 15, 22, 24, 29, 30
DT_FLAGS_1 = 0x6FFFFFFB
DF_TEXTREL, DF_BIND_NOW = 0x4, 0x8
DF_1_NOW, DF_1_PIE = 0x1, 0x08000000
SHT_DYNSYM, SHN_UNDEF = 11, 0
NT_GNU_PROPERTY_TYPE_0 = 5
GNU_PROPERTY_X86_FEATURE_1_AND = 0xC0000002
X86_FEATURE_1_IBT, X86_FEATURE_1_SHSTK = 0x1, 0x2


class ElfError(Exception):
    pass


class Elf:
    """The parts of an ELF file the checks read: program headers, the
    dynamic section, the imported dynamic symbols, the GNU property note."""

    def __init__(self, data):
        self.data = data
        if len(data) < 64 or data[:4] != b"\x7fELF":
            raise ElfError("not an ELF file")
        klass, order = data[4], data[5]
        if klass not in (1, 2) or order not in (1, 2):
            raise ElfError("unknown ELF class or byte order")
        self.is64 = klass == 2
        self.end = "<" if order == 1 else ">"
        fields = self.unpack("HHIQQQIHHHHHH" if self.is64 else "HHIIIIIHHHHHH", 16)
        (self.type, self.machine, _, _, phoff, shoff, _, _,
         phentsize, phnum, shentsize, shnum, _) = fields
        self.segments = []
        for i in range(phnum):
            off = phoff + i * phentsize
            if self.is64:
                p_type, p_flags, p_offset, p_vaddr, _, p_filesz, _, _ = self.unpack("IIQQQQQQ", off)
            else:
                p_type, p_offset, p_vaddr, _, p_filesz, _, p_flags, _ = self.unpack("IIIIIIII", off)
            self.segments.append((p_type, p_flags, p_offset, p_vaddr, p_filesz))
        self.sections = []
        for i in range(shnum if shoff else 0):
            fmt = "IIQQQQIIQQ" if self.is64 else "IIIIIIIIII"
            _, sh_type, _, _, sh_offset, sh_size, sh_link, _, _, sh_entsize = self.unpack(fmt, shoff + i * shentsize)
            self.sections.append((sh_type, sh_offset, sh_size, sh_link, sh_entsize))
        self.dynamic = self._read_dynamic()

    def unpack(self, fmt, offset):
        fmt = self.end + fmt
        end = offset + struct.calcsize(fmt)
        if offset < 0 or end > len(self.data):
            raise ElfError("truncated at offset %d" % offset)
        return struct.unpack_from(fmt, self.data, offset)

    def segment(self, p_type):
        return [s for s in self.segments if s[0] == p_type]

    def _read_dynamic(self):
        entries = []
        for _, _, offset, _, size in self.segment(PT_DYNAMIC):
            step = 16 if self.is64 else 8
            for off in range(offset, offset + size - step + 1, step):
                tag, val = self.unpack("qQ" if self.is64 else "iI", off)
                if tag == DT_NULL:
                    break
                entries.append((tag, val))
        return entries

    def dyn(self, tag):
        return [val for t, val in self.dynamic if t == tag]

    def file_offset(self, vaddr):
        for p_type, _, offset, seg_vaddr, size in self.segments:
            if p_type == PT_LOAD and seg_vaddr <= vaddr < seg_vaddr + size:
                return vaddr - seg_vaddr + offset
        raise ElfError("address 0x%x is in no loaded segment" % vaddr)

    def cstring(self, offset):
        end = self.data.find(b"\0", offset)
        if end < 0:
            raise ElfError("unterminated string")
        return self.data[offset:end].decode("utf-8", "replace")

    def dyn_string(self, val):
        strtab = self.dyn(DT_STRTAB)
        if not strtab:
            raise ElfError("dynamic section without DT_STRTAB")
        return self.cstring(self.file_offset(strtab[0]) + val)

    def imported_symbols(self):
        """Names of the undefined dynamic symbols, or None without a
        section header table to find them."""
        names = set()
        found = False
        for sh_type, offset, size, link, entsize in self.sections:
            if sh_type != SHT_DYNSYM or not entsize:
                continue
            found = True
            strtab_offset = self.sections[link][1]
            for off in range(offset, offset + size, entsize):
                if self.is64:
                    st_name, _, _, st_shndx, _, _ = self.unpack("IBBHQQ", off)
                else:
                    st_name, _, _, _, _, st_shndx = self.unpack("IIIBBH", off)
                if st_shndx == SHN_UNDEF and st_name:
                    names.add(self.cstring(strtab_offset + st_name))
        return names if found else None

    def x86_features(self):
        """The x86 feature bits of the GNU property note, or None where the
        machine is not x86."""
        if self.machine not in (EM_386, EM_X86_64):
            return None
        align = 8 if self.is64 else 4
        notes = self.segment(PT_GNU_PROPERTY) or self.segment(PT_NOTE)
        for _, _, offset, _, size in notes:
            off, end = offset, offset + size
            while off + 12 <= end:
                namesz, descsz, n_type = self.unpack("III", off)
                name_at = off + 12
                desc_at = name_at + ((namesz + 3) & ~3)
                if n_type == NT_GNU_PROPERTY_TYPE_0 and self.data[name_at:name_at + namesz] == b"GNU\0":
                    p, p_end = desc_at, desc_at + descsz
                    while p + 8 <= p_end:
                        pr_type, pr_datasz = self.unpack("II", p)
                        if pr_type == GNU_PROPERTY_X86_FEATURE_1_AND and pr_datasz >= 4:
                            return self.unpack("I", p + 8)[0]
                        p += 8 + ((pr_datasz + align - 1) & ~(align - 1))
                off = desc_at + ((descsz + align - 1) & ~(align - 1))
        return 0


def runpath_faults(path, root, entries):
    """The entries of an installed file's DT_RUNPATH that are not a
    directory of the tree given relative to the file itself."""
    faults = []
    origin = os.path.dirname(os.path.abspath(path))
    root = os.path.abspath(root)
    for entry in entries.split(":"):
        for prefix in ("$ORIGIN", "${ORIGIN}"):
            if entry == prefix or entry.startswith(prefix + "/"):
                target = os.path.normpath(origin + entry[len(prefix):])
                break
        else:
            faults.append("RUNPATH entry %r is not relative to $ORIGIN" % entry)
            continue
        if os.path.commonpath([root, target]) != root:
            faults.append("RUNPATH entry %r leads out of the tree" % entry)
        elif not os.path.isdir(target):
            faults.append("RUNPATH entry %r leads to no directory" % entry)
    return faults


def build_runpath_faults(rpath):
    """The entries of a build tree's DT_RPATH or DT_RUNPATH that name a place
    relative to the working directory."""
    faults = []
    for entry in rpath.split(":"):
        if entry == "":
            faults.append("run path %r has an empty entry (the working directory)" % rpath)
        elif not (entry.startswith("/") or entry == "$ORIGIN" or entry == "${ORIGIN}"
                  or entry.startswith("$ORIGIN/") or entry.startswith("${ORIGIN}/")):
            faults.append("run path entry %r is relative to the working directory" % entry)
    return faults


def check_file(path, root, installed):
    """(kind, faults, notes) for one ELF file, or None if it is neither a
    program nor a shared object. A fault is (key, text)."""
    with open(path, "rb") as f:
        try:
            data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        except ValueError:
            return None
    try:
        elf = Elf(data)
    except ElfError:
        data.close()
        return None
    try:
        if elf.type not in (ET_EXEC, ET_DYN):
            return None
        faults, notes = [], []
        flags = sum(elf.dyn(DT_FLAGS))
        flags_1 = sum(elf.dyn(DT_FLAGS_1))
        is_program = elf.type == ET_EXEC or bool(elf.segment(PT_INTERP)) or bool(flags_1 & DF_1_PIE)
        kind = "program" if is_program else "shared"
        if elf.type == ET_EXEC:
            faults.append(("pie", "not PIE (ET_EXEC)"))
        if not elf.segment(PT_GNU_RELRO):
            faults.append(("relro", "no PT_GNU_RELRO (no RELRO)"))
        if elf.dynamic and not (elf.dyn(DT_BIND_NOW) or flags & DF_BIND_NOW or flags_1 & DF_1_NOW):
            faults.append(("now", "lazy binding (no BIND_NOW: partial RELRO)"))
        stack = elf.segment(PT_GNU_STACK)
        if not stack:
            faults.append(("nx", "no PT_GNU_STACK (executable stack)"))
        elif any(s[1] & PF_X for s in stack):
            faults.append(("nx", "executable stack (PT_GNU_STACK has PF_X)"))
        if elf.dyn(DT_TEXTREL) or flags & DF_TEXTREL:
            faults.append(("textrel", "text relocations (TEXTREL)"))
        rpaths = [elf.dyn_string(v) for v in elf.dyn(DT_RPATH)]
        runpaths = [elf.dyn_string(v) for v in elf.dyn(DT_RUNPATH)]
        if installed:
            for r in rpaths:
                faults.append(("rpath", "DT_RPATH %r" % r))
            for r in runpaths:
                faults.extend(("runpath", text) for text in runpath_faults(path, root, r))
        else:
            for r in rpaths + runpaths:
                faults.extend(("runpath", text) for text in build_runpath_faults(r))
        notes.extend("RPATH %s" % r for r in rpaths)
        notes.extend("RUNPATH %s" % r for r in runpaths)

        imported = elf.imported_symbols()
        if imported is None:
            notes.append("no section headers: symbols not read")
        else:
            if "__stack_chk_fail" in imported:
                notes.append("stack protector")
            fortified = sorted(s for s in imported
                               if s.startswith("__") and s.endswith("_chk") and s != "__stack_chk_fail")
            if fortified:
                notes.append("fortified: " + " ".join(fortified))
        features = elf.x86_features()
        if features is not None:
            cet = [n for bit, n in ((X86_FEATURE_1_IBT, "IBT"), (X86_FEATURE_1_SHSTK, "SHSTK")) if features & bit]
            notes.append("CET: " + ("+".join(cet) if cet else "none"))
        return kind, faults, notes
    except ElfError as e:
        return ("unreadable", [("elf", str(e))], [])
    finally:
        del elf
        data.close()


def elf_files(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if d != "CMakeFiles")
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def check_tree(top, installed, verbose, out):
    """Checks every ELF file under top; returns (results, failed count)."""
    results = []
    for path in elf_files(top):
        result = check_file(path, top, installed)
        if result is not None:
            results.append((os.path.relpath(path, top), *result))
    failed = 0
    for rel, kind, faults, notes in results:
        if faults:
            failed += 1
        if faults or verbose:
            status = "FAIL" if faults else "ok"
            text = "; ".join(t for _, t in faults)
            print("%-4s %-7s %s%s%s" % (status, kind, rel, ": " + text if text else "",
                                        "  [" + ", ".join(notes) + "]" if notes else ""), file=out)
    return results, failed


def summary(top, installed, results, failed):
    counted = lambda word: sum(1 for r in results if any(n.startswith(word) for n in r[3]))
    programs = sum(1 for r in results if r[1] == "program")
    print("%s %s: %d files (%d programs, %d shared objects), %d failed; "
          "stack protector in %d, fortified calls in %d, CET marking (IBT+SHSTK) in %d"
          % ("installed" if installed else "build", top, len(results), programs,
             len(results) - programs, failed, counted("stack protector"), counted("fortified"),
             counted("CET: IBT+SHSTK")))


SELF_TEST_PROGRAM = r"""
#include <stdio.h>
#include <string.h>
static void fill(char *buf, const char *s) { strcpy(buf, s); }
int main(int argc, char **argv)
{
    char buf[64];
    fill(buf, argc > 1 ? argv[1] : "fixture");
    printf("%s: %d\n", buf, argc);
    return 0;
}
"""

SELF_TEST_LIBRARY = r"""
#include <string.h>
int fixture_length(const char *s) { char buf[64]; strncpy(buf, s, sizeof buf - 1); buf[63] = 0; return (int)strlen(buf); }
"""

# A pointer to a function stored in .text: a dynamic relocation of
# read-only code.
SELF_TEST_TEXTREL = """
    .text
    .globl fixture_function
    .type fixture_function, @function
fixture_function:
    ret
pointer:
    .quad fixture_function
    .section .note.GNU-stack,"",@progbits
"""

HARDENED_COMPILE = ["-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-fcf-protection"]
HARDENED_LINK = ["-Wl,-z,relro", "-Wl,-z,now"]


def runpath_fixture(name, rpath, expected, notes=(), dtags="--enable-new-dtags"):
    """A hardened program fixture linked with a run path."""
    return (name, "program.c",
            HARDENED_COMPILE + ["-fPIE", "-pie"] + HARDENED_LINK + ["-Wl," + dtags, "-Wl,-rpath," + rpath],
            expected, list(notes))


def old_rpath_fixture(name, rpath, expected, notes=()):
    """The same with the older DT_RPATH tag."""
    return runpath_fixture(name, rpath, expected, notes, dtags="--disable-new-dtags")


def self_test(cc):
    """Builds fixtures into a temporary tree laid out as an installed one
    and checks each against the faults it must (and must only) show."""
    fixtures = [
        # name, source, flags, expected fault keys, expected notes; checked
        # as installed files, and those under build/ as a build tree's
        ("bin/hardened", "program.c", HARDENED_COMPILE + ["-fPIE", "-pie"] + HARDENED_LINK,
         set(), ["stack protector", "fortified: __printf_chk __strcpy_chk"]),
        ("bin/unhardened", "program.c",
         ["-O2", "-fno-stack-protector", "-fno-PIE", "-no-pie", "-Wl,-z,norelro", "-Wl,-z,lazy", "-Wl,-z,execstack"],
         {"pie", "relro", "now", "nx"}, []),
        ("bin/lazy", "program.c", HARDENED_COMPILE + ["-fPIE", "-pie", "-Wl,-z,relro", "-Wl,-z,lazy"],
         {"now"}, []),
        runpath_fixture("bin/own-libdir", "$ORIGIN/../lib", set(), ["RUNPATH $ORIGIN/../lib"]),
        runpath_fixture("bin/absolute-runpath", "/opt/fixture/lib", {"runpath"}),
        runpath_fixture("bin/escaping-runpath", "$ORIGIN/../../..", {"runpath"}),
        old_rpath_fixture("bin/old-rpath", "$ORIGIN/../lib", {"rpath"}),
        runpath_fixture("build/absolute-runpath", "/opt/fixture/lib:$ORIGIN/lib", set(), ["RUNPATH /opt/fixture/lib:$ORIGIN/lib"]),
        runpath_fixture("build/empty-runpath-entry", "/opt/fixture/lib:", {"runpath"}),
        runpath_fixture("build/relative-runpath", "lib", {"runpath"}),
        old_rpath_fixture("build/relative-rpath", "../lib", {"runpath"}),
        ("lib/hardened.so", "library.c", HARDENED_COMPILE + ["-fPIC", "-shared"] + HARDENED_LINK,
         set(), ["stack protector"]),
        ("lib/unhardened.so", "library.c",
         ["-O2", "-fno-stack-protector", "-fPIC", "-shared", "-Wl,-z,norelro", "-Wl,-z,lazy", "-Wl,-z,execstack"],
         {"relro", "now", "nx"}, []),
        ("lib/textrel.so", "textrel.s", ["-shared"] + HARDENED_LINK, {"textrel"}, []),
    ]
    ok = True
    with tempfile.TemporaryDirectory(prefix="elf-hardening-") as tmp:
        sources = {"program.c": SELF_TEST_PROGRAM, "library.c": SELF_TEST_LIBRARY, "textrel.s": SELF_TEST_TEXTREL}
        for name, text in sources.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        root = os.path.join(tmp, "root")
        for name, source, flags, _, _ in fixtures:
            out = os.path.join(root, name)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            cmd = [cc, os.path.join(tmp, source), "-o", out] + flags
            built = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if built.returncode != 0:
                print("cannot build fixture %s: %s\n%s" % (name, " ".join(cmd), built.stdout))
                return False
        for name, _, _, expected, expected_notes in fixtures:
            path = os.path.join(root, name)
            kind, faults, notes = check_file(path, root, installed=not name.startswith("build/"))
            keys = {k for k, _ in faults}
            missing_notes = [n for n in expected_notes if n not in notes]
            good = keys == expected and not missing_notes
            ok = ok and good
            print("%-6s %-22s %-7s expected %-28s found %-28s %s" % (
                "ok" if good else "WRONG", name, kind, ",".join(sorted(expected)) or "-",
                ",".join(sorted(keys)) or "-", "; ".join(t for _, t in faults)))
            if missing_notes:
                print("       missing notes: %s (have: %s)" % (", ".join(missing_notes), ", ".join(notes)))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", default=[], metavar="DIR",
                        help="a build tree: run paths are reported, not checked")
    parser.add_argument("--installed", action="append", default=[], metavar="ROOT",
                        help="an installed (staged) tree: run paths are checked too")
    parser.add_argument("-v", "--verbose", action="store_true", help="list passing files too")
    parser.add_argument("--self-test", action="store_true", help="check the checks on built fixtures")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"), help="compiler for --self-test")
    args = parser.parse_args()
    if args.self_test:
        if self_test(args.cc):
            print("self-test: every fixture shows exactly its faults")
            return 0
        print("self-test FAILED")
        return 1
    if not args.build and not args.installed:
        parser.error("nothing to check: give --build or --installed")
    total, failed = 0, 0
    for top, installed in [(d, False) for d in args.build] + [(d, True) for d in args.installed]:
        results, n = check_tree(top, installed, args.verbose, sys.stdout)
        summary(top, installed, results, n)
        total += len(results)
        failed += n
    if total == 0:
        print("no ELF program or shared object found")
        return 2
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
