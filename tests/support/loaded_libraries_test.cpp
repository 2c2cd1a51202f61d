// The tests, and the programs they start, run with the C library built
// with the dynamic loader that started them.  Cross-built programs take
// both from the target's tree; a loader paired with another build's C
// library (a host's multilib copy, which the host's loader cache lists)
// disagrees with it on the tables the two share, and a thread that can
// never start hangs every test that starts one instead of failing here.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The file whose first mapping starts at |base|, as the kernel (or the
// emulator, in the target's addresses) names it; empty if there is none.
std::string file_mapped_at(const void* base) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, file;
    fields >> range >> permissions >> offset >> device >> inode >> file;
    if (!file.empty() && std::stoull(range, nullptr, 16) ==
                             reinterpret_cast<std::uintptr_t>(base))
      return file;
  }
  return {};
}

// The directory of the file that holds |address|, links resolved.
std::filesystem::path directory_holding(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0)
    return {};
  std::string file = file_mapped_at(info.dli_fbase);
  if (file.empty())
    return {};
  return std::filesystem::weakly_canonical(file).parent_path();
}

TEST(LoadedLibraries, TheCLibraryComesFromTheLoadersOwnDirectory) {
#if defined(__GLIBC__)
  // Looked up in each object itself: an address the test took of a
  // library's function could be a stub in the test's own program.
  void* c_library = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(nullptr, c_library) << ::dlerror();
  std::filesystem::path c_directory =
      directory_holding(::dlsym(c_library, "gnu_get_libc_version"));
  ::dlclose(c_library);
  // The loader's table for debuggers, which the C library does not define.
  std::filesystem::path loader_directory =
      directory_holding(::dlsym(RTLD_DEFAULT, "_r_debug"));
  ASSERT_FALSE(c_directory.empty());
  ASSERT_FALSE(loader_directory.empty());
  EXPECT_EQ(loader_directory, c_directory);
#else
  GTEST_SKIP() << "the loader and its C library are one";
#endif
}

}  // namespace
