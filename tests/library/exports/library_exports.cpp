// The built libtavrine.so: every name of the library's export list resolves by its plain name,
// and the library's dynamic symbol table exports nothing else. TAVRINE_EXPORTS_FILE names another
// file to check (the tests' fixture built wrong on purpose).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& ExportNames() {
  static const std::vector<std::string> names = {
#define TAVRINE_EXPORT(result, name, params) #name,
#include "api/exports.h"
#undef TAVRINE_EXPORT
  };
  return names;
}

const char* FileUnderTest() {
  const char* path = std::getenv("TAVRINE_EXPORTS_FILE");
  return path != nullptr ? path : TAVRINE_SO_PATH;
}

// Defined symbols of the ELF file's .dynsym (64-bit little-endian, as built here).
std::set<std::string> DefinedDynamicSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strtab = sections[sections[i].sh_link];
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
    size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    for (size_t k = 1; k < count; ++k) {
      if (syms[k].st_shndx == SHN_UNDEF) continue;
      int bind = ELF64_ST_BIND(syms[k].st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      names.insert(file.data() + strtab.sh_offset + syms[k].st_name);
    }
  }
  return names;
}

TEST(LibraryExports, EveryListedNameResolves) {
  void* library = dlopen(FileUnderTest(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  ASSERT_FALSE(ExportNames().empty());
  for (const std::string& name : ExportNames())
    EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
  dlclose(library);
}

TEST(LibraryExports, NothingElseIsExported) {
  std::set<std::string> exported = DefinedDynamicSymbols(FileUnderTest());
  ASSERT_FALSE(exported.empty());
  std::set<std::string> expected(ExportNames().begin(), ExportNames().end());
  EXPECT_EQ(expected.size(), ExportNames().size()) << "a name is listed twice";
  for (const std::string& name : exported)
    EXPECT_TRUE(expected.count(name)) << "also exported: " << name;
  for (const std::string& name : expected)
    EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
}

}  // namespace
