/*
 * Reads the whole file into memory and walks its section headers. Each SHT_DYNSYM section is
 * treated as an array of Elf64_Sym records whose names lie in the string section given by its
 * sh_link. Every read goes through recordAt, so a truncated file or a stray offset ends a loop or
 * skips an entry rather than reading past the image.
 */
#include "tools/amisim/check/elf_exports.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace amisim {

namespace {

// Copies a record out of the file image when it lies wholly inside it.
template <typename T>
bool recordAt(const std::string& image, std::uint64_t offset, T* out) {
  // Compared by subtraction so that offset + sizeof(T) cannot overflow; e.g. with a 20-byte image
  // an 8-byte record fits at offset 12 but not at 13.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

}  // namespace

bool readElfExports(const std::string& path, std::vector<std::string>* names, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty image, which the header check reports as not an
  // ELF file.
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (!recordAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    *error = path + " is not a 64-bit ELF file";
    return false;
  }
  names->clear();
  for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symbols, strings;
    if (!recordAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), &symbols)) break;
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym) ||
        !recordAt(image, header.e_shoff + std::uint64_t{symbols.sh_link} * sizeof(Elf64_Shdr),
                  &strings))
      continue;
    // Starts at 1 because entry 0 of an ELF symbol table is the reserved null symbol.
    for (std::uint64_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      if (!recordAt(image, symbols.sh_offset + k * sizeof(Elf64_Sym), &sym)) break;
      const int bind = ELF64_ST_BIND(sym.st_info);
      if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (sym.st_name >= strings.sh_size || strings.sh_offset + sym.st_name >= image.size())
        continue;
      const char* name = image.data() + strings.sh_offset + sym.st_name;
      // strnlen stops at the end of the image, so a name with no final NUL comes out truncated.
      names->emplace_back(name, strnlen(name, image.size() - (strings.sh_offset + sym.st_name)));
    }
  }
  return true;
}

}  // namespace amisim
