// The built liblogwell.so as a file: the one exported function, its SONAME, the flags that keep it
// mapped after dlclose, and the libraries it needs. Read from its ELF tables directly.
#include <elf.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// type and binding are the two halves of the ELF st_info byte: 0x12 splits into binding 1
// (STB_GLOBAL) and type 2 (STT_FUNC).
struct DynamicSymbol {
    std::string name;
    unsigned char type;
    unsigned char binding;
};

// A field whose entry is absent from the file keeps its default, so a library without a SONAME
// leaves soname empty.
struct DynamicTables {
    std::vector<DynamicSymbol> defined;  // symbols of .dynsym with a section
    std::string soname;
    std::vector<std::string> needed;
    uint64_t flags1 = 0;  // DT_FLAGS_1
};

// Appends to the vectors in tables, so each caller passes a fresh object. A file that cannot be
// opened yields an empty image and fails the size check below.
bool ReadDynamicTables(const char* path, DynamicTables* tables) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr)) {
        return false;
    }
    Elf64_Ehdr header;
    // Copied out with memcpy because a byte buffer promises no alignment or type for the ELF
    // structures; entries below are read the same way.
    memcpy(&header, image.data(), sizeof header);
    // The section header table must end inside the image: 30 headers of 64 bytes at offset 1000
    // need 2920 bytes.
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + static_cast<uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr) >
            image.size()) {
        return false;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    // Names are NUL-terminated within a string table, so the offset alone identifies one. An
    // offset at or past the table's end gives an empty string.
    auto text = [&](const Elf64_Shdr& strings, uint64_t offset) {
        return offset < strings.sh_size ? std::string(image.data() + strings.sh_offset + offset)
                                        : std::string();
    };
    for (const Elf64_Shdr& section : sections) {
        // Skipped, not treated as failure: a section such as .bss occupies no file bytes, so its
        // stated range may pass the end of the image.
        if (section.sh_offset + section.sh_size > image.size() ||
            section.sh_link >= sections.size()) {
            continue;
        }
        // For both section types handled here, sh_link is the index of the string table that holds
        // their names.
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNSYM) {
            // Entry 0 of a symbol table is the reserved null symbol.
            for (uint64_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
                Elf64_Sym symbol;
                memcpy(&symbol, image.data() + section.sh_offset + i * sizeof symbol,
                       sizeof symbol);
                // Undefined symbols are imports from other libraries, not exports.
                if (symbol.st_shndx != SHN_UNDEF) {
                    tables->defined.push_back(
                        {text(strings, symbol.st_name),
                         static_cast<unsigned char>(ELF64_ST_TYPE(symbol.st_info)),
                         static_cast<unsigned char>(ELF64_ST_BIND(symbol.st_info))});
                }
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (uint64_t i = 0; i < section.sh_size / sizeof(Elf64_Dyn); ++i) {
                Elf64_Dyn entry;
                memcpy(&entry, image.data() + section.sh_offset + i * sizeof entry, sizeof entry);
                // For the two name tags d_val is a string table offset; for DT_FLAGS_1 it is the
                // bit mask itself.
                if (entry.d_tag == DT_SONAME) {
                    tables->soname = text(strings, entry.d_un.d_val);
                } else if (entry.d_tag == DT_NEEDED) {
                    tables->needed.push_back(text(strings, entry.d_un.d_val));
                } else if (entry.d_tag == DT_FLAGS_1) {
                    tables->flags1 = entry.d_un.d_val;
                }
            }
        }
    }
    return true;
}

TEST(SharedLibraryTest, ExportsExactlyGetInterface) {
    DynamicTables tables;
    ASSERT_TRUE(ReadDynamicTables(LOGWELL_SHARED_LIBRARY, &tables)) << LOGWELL_SHARED_LIBRARY;
    // Must stop the test on a mismatch, since the checks below index the first element. Weak
    // symbols and data objects count too.
    ASSERT_EQ(tables.defined.size(), 1u);
    EXPECT_EQ(tables.defined[0].name, "GetInterface");
    EXPECT_EQ(tables.defined[0].type, STT_FUNC);
    EXPECT_EQ(tables.defined[0].binding, STB_GLOBAL);
}

TEST(SharedLibraryTest, IsVersionedStaysMappedAndNeedsOnlyTheStandardLibraries) {
    DynamicTables tables;
    ASSERT_TRUE(ReadDynamicTables(LOGWELL_SHARED_LIBRARY, &tables)) << LOGWELL_SHARED_LIBRARY;
    EXPECT_EQ(tables.soname, "liblogwell.so.1");
    // Its threads may outlive a dlclose: the code must stay mapped. Symbols bind at load.
    EXPECT_NE(tables.flags1 & DF_1_NODELETE, 0u);
    EXPECT_NE(tables.flags1 & DF_1_NOW, 0u);
    const std::set<std::string> allowed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1",
                                           "libc.so.6", "libdl.so.2", "libpthread.so.0",
                                           "ld-linux-x86-64.so.2",
                                           // The sanitizer builds add their runtimes.
                                           "libasan.so.8", "libubsan.so.1", "libtsan.so.2"};
    // Checks one direction only: a listed library may be absent, but an unlisted one fails.
    for (const std::string& library : tables.needed) {
        EXPECT_EQ(allowed.count(library), 1u) << library;
    }
}

}  // namespace
