// Ahead-of-time binding of a shared library's references to itself (see
// elf_bind.h). The bytes come from the build machine's files; every table
// is still checked against the file before it is read or written.
#include "target/elf_bind.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

const uint16_t ET_DYN = 3, EM_X86_64 = 62;
const uint32_t PT_LOAD = 1, PT_DYNAMIC = 2;
const uint64_t DT_NULL = 0, DT_PLTRELSZ = 2, DT_PLTGOT = 3, DT_SYMTAB = 6, DT_RELA = 7,
               DT_RELASZ = 8, DT_RELAENT = 9, DT_SYMENT = 11, DT_REL = 17, DT_PLTREL = 20, DT_TEXTREL = 22,
               DT_JMPREL = 23, DT_FLAGS = 30, DT_GNU_PRELINKED = 0x6ffffdf5, DT_RELACOUNT = 0x6ffffff9;
const uint64_t DF_TEXTREL = 4;
const uint32_t R_X86_64_64 = 1, R_X86_64_GLOB_DAT = 6, R_X86_64_JUMP_SLOT = 7, R_X86_64_RELATIVE = 8;
const uint16_t SHN_UNDEF = 0, SHN_LORESERVE = 0xff00;
const unsigned STB_GLOBAL = 1, STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2;
const unsigned STV_DEFAULT = 0, STV_PROTECTED = 3;

struct segment {
    uint64_t offset, vaddr, filesz;
};

struct image {
    std::string &b;
    std::vector<segment> loads;

    bool fits(uint64_t off, uint64_t len) const { return off <= b.size() && len <= b.size() - off; }
    uint64_t get(uint64_t off, unsigned width) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= uint64_t(uint8_t(b[off + i])) << (8 * i);
        return v;
    }
    void put(uint64_t off, uint64_t v) {
        for (unsigned i = 0; i < 8; ++i) b[off + i] = char(uint8_t(v >> (8 * i)));
    }
    /* The file offset of len bytes at address vaddr, when a loaded segment
       holds all of them in the file. */
    bool offset_of(uint64_t vaddr, uint64_t len, uint64_t *off) const {
        for (const segment &s : loads)
            if (vaddr >= s.vaddr && vaddr - s.vaddr <= s.filesz && len <= s.filesz - (vaddr - s.vaddr)) {
                *off = s.offset + (vaddr - s.vaddr);
                return fits(*off, len);
            }
        return false;
    }
};

struct tables {
    uint64_t symtab = 0, syment = 24;
    uint64_t rela = 0, relasz = 0, relaent = 24;
    uint64_t jmprel = 0, pltrelsz = 0, pltrel = DT_RELA, pltgot = 0;
    uint64_t relacount_at = 0; /* the file offset of DT_RELACOUNT's value; 0 without one */
    bool textrel = false, prelinked = false, rel = false;
};

/* The address a relocation against symbol index sym binds to in the
   library itself, when it is one to bind ahead: a global symbol that the
   library defines in one of its sections (not absolute, not thread-local,
   not chosen at load time by a resolver function) and lets others see
   unchanged (default or protected visibility). */
bool own_symbol(const image &e, const tables &t, uint64_t sym, uint64_t *value) {
    uint64_t off;
    if (sym == 0 || !e.offset_of(t.symtab + sym * t.syment, 24, &off))
        return false;
    unsigned info = unsigned(e.get(off + 4, 1)), other = unsigned(e.get(off + 5, 1));
    uint16_t shndx = uint16_t(e.get(off + 6, 2));
    unsigned bind = info >> 4, type = info & 0xf, vis = other & 3;
    if (shndx == SHN_UNDEF || shndx >= SHN_LORESERVE || bind != STB_GLOBAL)
        return false;
    if (type != STT_NOTYPE && type != STT_OBJECT && type != STT_FUNC)
        return false;
    if (vis != STV_DEFAULT && vis != STV_PROTECTED)
        return false;
    *value = e.get(off + 8, 8);
    return true;
}

bool read_tables(image &e, tables *t) {
    if (!e.fits(0, 64) || memcmp(e.b.data(), "\x7f" "ELF", 4) != 0 || e.b[4] != 2 || e.b[5] != 1)
        return false;
    if (e.get(16, 2) != ET_DYN || e.get(18, 2) != EM_X86_64)
        return false;
    uint64_t phoff = e.get(32, 8), phentsize = e.get(54, 2), phnum = e.get(56, 2);
    if (phentsize < 56 || !e.fits(phoff, phentsize * phnum))
        return false;
    uint64_t dyn_off = 0, dyn_size = 0;
    bool have_dyn = false;
    for (uint64_t i = 0; i < phnum; ++i) {
        uint64_t p = phoff + i * phentsize;
        uint32_t type = uint32_t(e.get(p, 4));
        segment s{e.get(p + 8, 8), e.get(p + 16, 8), e.get(p + 32, 8)};
        if (type == PT_LOAD) {
            if (!e.fits(s.offset, s.filesz))
                return false;
            e.loads.push_back(s);
        } else if (type == PT_DYNAMIC) {
            dyn_off = s.offset;
            dyn_size = s.filesz;
            have_dyn = true;
        }
    }
    if (!have_dyn || !e.fits(dyn_off, dyn_size))
        return false;
    for (uint64_t d = dyn_off; d + 16 <= dyn_off + dyn_size; d += 16) {
        uint64_t tag = e.get(d, 8), val = e.get(d + 8, 8);
        if (tag == DT_NULL) break;
        switch (tag) {
        case DT_SYMTAB: t->symtab = val; break;
        case DT_SYMENT: t->syment = val; break;
        case DT_RELA: t->rela = val; break;
        case DT_RELASZ: t->relasz = val; break;
        case DT_RELAENT: t->relaent = val; break;
        case DT_JMPREL: t->jmprel = val; break;
        case DT_PLTRELSZ: t->pltrelsz = val; break;
        case DT_PLTREL: t->pltrel = val; break;
        case DT_PLTGOT: t->pltgot = val; break;
        case DT_TEXTREL: t->textrel = true; break;
        case DT_FLAGS: t->textrel = t->textrel || (val & DF_TEXTREL); break;
        case DT_GNU_PRELINKED: t->prelinked = true; break;
        case DT_REL: t->rel = true; break;
        case DT_RELACOUNT: t->relacount_at = d + 8; break;
        default: break;
        }
    }
    return t->symtab && t->syment == 24 && t->relaent == 24 && t->pltrel == DT_RELA && !t->textrel &&
           !t->prelinked && !t->rel;
}

}  // namespace

bool elf_bind_own_symbols(std::string *bytes, elf_bind_counts *counts) {
    std::string copy = *bytes;
    image e{copy, {}};
    tables t;
    if (!read_tables(e, &t))
        return false;
    elf_bind_counts n;

    // Word relocations: R_X86_64_64 is S + A, R_X86_64_GLOB_DAT is S; both
    // become B + (S + A), a relative relocation.
    uint64_t rela_off = 0;
    if (t.relasz && !e.offset_of(t.rela, t.relasz, &rela_off))
        return false;
    for (uint64_t r = rela_off; r + 24 <= rela_off + t.relasz; r += 24) {
        uint64_t info = e.get(r + 8, 8);
        uint32_t type = uint32_t(info), sym = uint32_t(info >> 32);
        int64_t addend = int64_t(e.get(r + 16, 8));
        if (type != R_X86_64_64 && type != R_X86_64_GLOB_DAT)
            continue;
        uint64_t value;
        if (!own_symbol(e, t, sym, &value) || (type == R_X86_64_GLOB_DAT && addend != 0)) {
            ++n.left;
            continue;
        }
        e.put(r + 8, R_X86_64_RELATIVE);
        e.put(r + 16, value + uint64_t(addend));
        ++n.words;
        n.places.push_back(e.get(r, 8));
    }

    // The loader fills the leading relative relocations that DT_RELACOUNT
    // counts in a loop of their own, and each later one through its general
    // path (symbol, version and type looked at first): the words made
    // relative above go to the front, with every other relocation after
    // them in its order, and the count raised to all of them. Left as it is
    // where the table has no count to raise, or where one place has more
    // than one relocation (their order would then matter).
    if (t.relacount_at && n.words) {
        std::vector<std::string> relative, other;
        std::set<uint64_t> places;
        bool unique = true;
        for (uint64_t r = rela_off; r + 24 <= rela_off + t.relasz; r += 24) {
            unique = unique && places.insert(e.get(r, 8)).second;
            (uint32_t(e.get(r + 8, 8)) == R_X86_64_RELATIVE ? relative : other).push_back(copy.substr(r, 24));
        }
        if (unique) {
            uint64_t r = rela_off;
            for (const auto *list : {&relative, &other})
                for (const std::string &entry : *list) {
                    copy.replace(r, 24, entry);
                    r += 24;
                }
            e.put(t.relacount_at, relative.size());
            n.relative_first = unsigned(relative.size());
        }
    }

    // Call slots: the loader's lazy set-up adds the load address to what a
    // slot holds (the address of its stub), unless the library was
    // prelinked, which the second and third words of the slot table would
    // show (left to the loader then).
    uint64_t jmp_off = 0, got_off = 0;
    if (t.pltrelsz) {
        if (!e.offset_of(t.jmprel, t.pltrelsz, &jmp_off) || !t.pltgot || !e.offset_of(t.pltgot, 24, &got_off))
            return false;
        bool lazy_as_usual = e.get(got_off + 8, 8) == 0 && e.get(got_off + 16, 8) == 0;
        for (uint64_t r = jmp_off; r + 24 <= jmp_off + t.pltrelsz; r += 24) {
            uint64_t where = e.get(r, 8), info = e.get(r + 8, 8);
            uint32_t type = uint32_t(info), sym = uint32_t(info >> 32);
            int64_t addend = int64_t(e.get(r + 16, 8));
            uint64_t value, slot;
            if (type != R_X86_64_JUMP_SLOT || !lazy_as_usual || addend != 0 || !own_symbol(e, t, sym, &value) ||
                !e.offset_of(where, 8, &slot)) {
                ++n.left;
                continue;
            }
            e.put(slot, value);
            ++n.slots;
            n.places.push_back(where);
        }
    }
    bytes->swap(copy);
    if (counts) *counts = std::move(n);
    return true;
}
