/*
 * What a built shared object says of itself, read from its file: the
 * libraries it needs (DT_NEEDED) and the symbols it defines. Read in the
 * class and byte order of the machine the tests run on, the one the
 * objects are built for (ElfW).
 */
#ifndef ICV_TESTS_SUPPORT_ELF_FILE_H
#define ICV_TESTS_SUPPORT_ELF_FILE_H

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace icv_test {

class elf_file {
public:
    explicit elf_file(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        struct stat sb;
        if (fstat(fd, &sb) == 0 && static_cast<size_t>(sb.st_size) >= sizeof(ElfW(Ehdr))) {
            void *map = mmap(nullptr, static_cast<size_t>(sb.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                base_ = static_cast<const unsigned char *>(map);
                size_ = static_cast<size_t>(sb.st_size);
            }
        }
        ::close(fd);
        if (base_ != nullptr && (std::memcmp(base_, ELFMAG, SELFMAG) != 0 || base_[EI_CLASS] != NATIVE_CLASS)) {
            munmap(const_cast<unsigned char *>(base_), size_);
            base_ = nullptr;
        }
    }
    ~elf_file()
    {
        if (base_ != nullptr)
            munmap(const_cast<unsigned char *>(base_), size_);
    }
    elf_file(const elf_file &) = delete;
    elf_file &operator=(const elf_file &) = delete;

    // False when the file cannot be read or is not an object of this machine's class.
    bool ok() const { return base_ != nullptr; }

    // The names in the file's DT_NEEDED entries.
    std::vector<std::string> needed() const
    {
        std::vector<std::string> names;
        for (const ElfW(Shdr) & s : sections()) {
            if (s.sh_type != SHT_DYNAMIC)
                continue;
            const char *strtab = reinterpret_cast<const char *>(base_ + sections()[s.sh_link].sh_offset);
            const auto *d = reinterpret_cast<const ElfW(Dyn) *>(base_ + s.sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(ElfW(Dyn)) && d[k].d_tag != DT_NULL; k++)
                if (d[k].d_tag == DT_NEEDED)
                    names.emplace_back(strtab + d[k].d_un.d_val);
        }
        return names;
    }

    // The global and weak symbols its dynamic symbol table defines.
    std::set<std::string> defined_symbols() const
    {
        std::set<std::string> names;
        for (const ElfW(Shdr) & s : sections()) {
            if (s.sh_type != SHT_DYNSYM)
                continue;
            const auto *syms = reinterpret_cast<const ElfW(Sym) *>(base_ + s.sh_offset);
            const char *strtab = reinterpret_cast<const char *>(base_ + sections()[s.sh_link].sh_offset);
            for (size_t k = 0; k < s.sh_size / sizeof(ElfW(Sym)); k++) {
                const int bind = ELF64_ST_BIND(syms[k].st_info); /* the same in both classes */
                if (syms[k].st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK) && syms[k].st_name != 0)
                    names.insert(strtab + syms[k].st_name);
            }
        }
        return names;
    }

private:
    static constexpr unsigned char NATIVE_CLASS = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

    struct section_list {
        const ElfW(Shdr) * first;
        size_t count;
        const ElfW(Shdr) * begin() const { return first; }
        const ElfW(Shdr) * end() const { return first + count; }
        const ElfW(Shdr) &operator[](size_t i) const { return first[i]; }
    };
    section_list sections() const
    {
        if (base_ == nullptr)
            return {nullptr, 0};
        const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(base_);
        return {reinterpret_cast<const ElfW(Shdr) *>(base_ + eh->e_shoff), eh->e_shnum};
    }

    const unsigned char *base_ = nullptr;
    size_t size_ = 0;
};

} // namespace icv_test

#endif
