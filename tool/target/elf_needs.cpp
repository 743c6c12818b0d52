// Reading an ELF object's needs: the version-needed records of its dynamic
// section (.gnu.version_r) and its DT_NEEDED entries. Untrusted bytes: every
// offset, count and string is checked against the object's size.
#include "target/elf_needs.h"

#include <cstdint>
#include <cstring>

namespace {

/* A view of the object with checked little-endian reads. */
struct elf_view {
    std::string_view b;
    bool is64;

    bool fits(uint64_t off, uint64_t len) const { return off <= b.size() && len <= b.size() - off; }
    uint64_t u(uint64_t off, unsigned width) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint64_t(uint8_t(b[off + i])) << (8 * i);
        return v;
    }
    /* A NUL-terminated string at off inside [table, table + size); empty if
       it runs past. */
    std::string str(uint64_t table, uint64_t size, uint64_t off) const {
        if (off >= size || !fits(table, size)) return "";
        const char *p = b.data() + table + off;
        const void *end = memchr(p, '\0', size - off);
        return end ? std::string(p, static_cast<const char *>(end) - p) : "";
    }
};

struct section {
    uint32_t type;
    uint32_t link;
    uint64_t offset;
    uint64_t size;
    uint64_t entsize;
};

const uint32_t SHT_DYNAMIC = 6;
const uint32_t SHT_GNU_VERNEED = 0x6ffffffe;
const uint64_t DT_NEEDED = 1;

const char *machine_name(uint16_t m) {
    switch (m) {
    case 3: return "i386";
    case 40: return "arm";
    case 62: return "x86_64";
    case 183: return "aarch64";
    case 243: return "riscv64";
    default: return "unknown";
    }
}

bool read_section(const elf_view &e, uint64_t shoff, uint64_t entsize, uint64_t i, section *s) {
    uint64_t at = shoff + i * entsize;
    if (!e.fits(at, entsize)) return false;
    s->type = uint32_t(e.u(at + 4, 4));
    if (e.is64) {
        s->offset = e.u(at + 24, 8);
        s->size = e.u(at + 32, 8);
        s->link = uint32_t(e.u(at + 40, 4));
        s->entsize = e.u(at + 56, 8);
    } else {
        s->offset = e.u(at + 16, 4);
        s->size = e.u(at + 20, 4);
        s->link = uint32_t(e.u(at + 24, 4));
        s->entsize = e.u(at + 36, 4);
    }
    return e.fits(s->offset, s->size);
}

/* The version names of a version-needed section: "GLIBC_2.34", ... */
void read_verneed(const elf_view &e, const section &vn, const section &strtab, elf_needs *needs) {
    uint64_t at = vn.offset, end = vn.offset + vn.size;
    for (int guard = 0; guard < 4096 && at + 16 <= end; ++guard) {
        uint16_t cnt = uint16_t(e.u(at + 2, 2));
        uint32_t aux = uint32_t(e.u(at + 8, 4)), next = uint32_t(e.u(at + 12, 4));
        uint64_t a = at + aux;
        for (uint16_t k = 0; k < cnt && a + 16 <= end; ++k) {
            std::string name = e.str(strtab.offset, strtab.size, e.u(a + 8, 4));
            if (name.compare(0, 6, "GLIBC_") == 0) {
                std::string v = name.substr(6);
                bool numeric = !v.empty() && v.find_first_not_of("0123456789.") == std::string::npos;
                if (numeric && (needs->glibc.empty() || glibc_version_compare(v, needs->glibc) > 0))
                    needs->glibc = v;
            }
            uint32_t anext = uint32_t(e.u(a + 12, 4));
            if (anext == 0) break;
            a += anext;
        }
        if (next == 0) break;
        at += next;
    }
}

void read_dynamic(const elf_view &e, const section &dyn, const section &strtab, elf_needs *needs) {
    uint64_t width = e.is64 ? 8 : 4;
    for (uint64_t at = dyn.offset; at + 2 * width <= dyn.offset + dyn.size; at += 2 * width) {
        uint64_t tag = e.u(at, unsigned(width)), val = e.u(at + width, unsigned(width));
        if (tag == 0) break;
        if (tag == DT_NEEDED) {
            std::string name = e.str(strtab.offset, strtab.size, val);
            if (!name.empty()) needs->libraries.insert(name);
        }
    }
}

}  // namespace

int glibc_version_compare(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        unsigned long x = 0, y = 0;
        while (i < a.size() && a[i] != '.') x = x * 10 + unsigned(a[i++] - '0');
        while (j < b.size() && b[j] != '.') y = y * 10 + unsigned(b[j++] - '0');
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

bool elf_read_needs(std::string_view bytes, elf_needs *needs) {
    if (bytes.size() < 52 || memcmp(bytes.data(), "\x7f" "ELF", 4) != 0 || bytes[5] != 1) return false;
    elf_view e{bytes, bytes[4] == 2};
    if (!e.is64 && bytes[4] != 1) return false;
    if (e.is64 && bytes.size() < 64) return false;
    uint16_t machine = uint16_t(e.u(18, 2));
    uint64_t shoff = e.is64 ? e.u(40, 8) : e.u(32, 4);
    uint64_t shentsize = e.u(e.is64 ? 58 : 46, 2), shnum = e.u(e.is64 ? 60 : 48, 2);
    if (shentsize < (e.is64 ? 64u : 40u) || !e.fits(shoff, shentsize * shnum)) return false;
    elf_needs found;
    found.machine = machine_name(machine);
    for (uint64_t i = 0; i < shnum; ++i) {
        section s, strtab;
        if (!read_section(e, shoff, shentsize, i, &s)) continue;
        if (s.type != SHT_GNU_VERNEED && s.type != SHT_DYNAMIC) continue;
        if (s.link >= shnum || !read_section(e, shoff, shentsize, s.link, &strtab)) continue;
        if (s.type == SHT_GNU_VERNEED)
            read_verneed(e, s, strtab, &found);
        else
            read_dynamic(e, s, strtab, &found);
    }
    if (needs->machine.empty() || needs->machine == found.machine)
        needs->machine = found.machine;
    else
        needs->machine += "+" + found.machine;
    if (!found.glibc.empty() && (needs->glibc.empty() || glibc_version_compare(found.glibc, needs->glibc) > 0))
        needs->glibc = found.glibc;
    needs->libraries.insert(found.libraries.begin(), found.libraries.end());
    needs->objects++;
    return true;
}
