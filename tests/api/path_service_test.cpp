// The stand-in host path service: names under ZISHI_DATA_DIR or the models
// folder beside the service's library, one reused buffer, the request log.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/model_writer.h"
#include "support/path_recorder.h"
#include "support/temp_dir.h"
#include "zishi/qzocrapi.h"
#include "zishi/zishi.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

std::string Resolve(const std::string& name) {
  std::u16string wide = zishi_test::ToUtf16(name);
  std::basic_string<ZishiChar16> arg(wide.begin(), wide.end());
  const ZishiChar16* path = MakeSystemPathDataW(arg.c_str());
  return path == nullptr ? std::string("(null)") : zishi_test::FromUtf16(path);
}

#if defined(_WIN32)
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

TEST(PathServiceTest, NameUnderDataDirectory) {
  {
    zishi_test::ScopedDataDir data("/data/models");
    EXPECT_EQ(Resolve("sctree.dat"), std::string("/data/models") + kSep + "sctree.dat");
  }
  {
    zishi_test::ScopedDataDir data("/data/models/");
    EXPECT_EQ(Resolve("hkprint2.dat"), "/data/models/hkprint2.dat");
  }
  {
    // Non-ASCII folder names pass through as UTF-16.
    zishi_test::ScopedDataDir data("/data/\xE5\xAD\x97");
    std::u16string wide = zishi_test::ToUtf16("tcuser.dat");
    std::basic_string<ZishiChar16> arg(wide.begin(), wide.end());
    const ZishiChar16* path = MakeSystemPathDataW(arg.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(static_cast<uint16_t>(path[6]), 0x5B57);
  }
  EXPECT_EQ(MakeSystemPathDataW(nullptr), nullptr);
}

TEST(PathServiceTest, OneBufferReused) {
  zishi_test::ScopedDataDir data("/d");
  std::u16string a = zishi_test::ToUtf16("sccode.uni");
  std::u16string b = zishi_test::ToUtf16("scuser.dat");
  std::basic_string<ZishiChar16> wa(a.begin(), a.end()), wb(b.begin(), b.end());
  const ZishiChar16* first = MakeSystemPathDataW(wa.c_str());
  const ZishiChar16* second = MakeSystemPathDataW(wb.c_str());
  EXPECT_EQ(first, second);
}

TEST(PathServiceTest, TooLongPathIsNull) {
  zishi_test::ScopedDataDir data("/" + std::string(5000, 'x'));
  EXPECT_EQ(Resolve("sctree.dat"), "(null)");
}

// Without ZISHI_DATA_DIR the files are looked for in "models" beside the
// service's own library.
TEST(PathServiceTest, DefaultFolderBesideLibrary) {
  zishi_test::ScopedEnv unset("ZISHI_DATA_DIR", "");
  std::string library;
#if defined(_WIN32)
  HMODULE module = GetModuleHandleA("QZOCRAPI.DLL");
  ASSERT_NE(module, nullptr);
  char name[MAX_PATH];
  GetModuleFileNameA(module, name, MAX_PATH);
  library = name;
#else
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&MakeSystemPathDataW), &info), 0);
  library = info.dli_fname;
#endif
  std::string folder = library.substr(0, library.find_last_of("/\\") + 1);
  EXPECT_EQ(Resolve("scprint.dat"), folder + "models" + kSep + "scprint.dat");
}

// With ZISHI_PATH_LOG set, the service appends every name asked for: the
// exported load asks for the files in order, and kind 1 never asks for the
// Hong Kong file.
TEST(PathServiceTest, LogShowsLoadOrder) {
  zishi_test::TempDir dir;
  for (int32_t kind : {1, 10}) {
    zishi_test::ModelSpec spec = zishi_test::MakeModelSpec(kind, 0);
    ASSERT_TRUE(zishi_test::WriteModelFiles(spec, dir.path()));
    std::string log = dir.File("asked.log");
    std::remove(log.c_str());
    {
      zishi_test::ScopedDataDir data(dir.path());
      zishi_test::ScopedEnv logging("ZISHI_PATH_LOG", log);
      LibraryRequest request{0, kind};
      ASSERT_EQ(LoadChineseLibrary(&request), RC_OK);
      ASSERT_EQ(FreeChineseLibrary(&request), RC_OK);
    }
    std::ifstream in(log);
    std::stringstream asked;
    asked << in.rdbuf();
    EXPECT_EQ(asked.str(), kind == 1 ? "tccode.uni\ntctree.dat\ntcprint.dat\ntcserht.dat\ntcdist.dat\ntcuser.dat\n"
                                     : "tccode.uni\ntctree.dat\ntcprint.dat\ntcserht.dat\ntcdist.dat\nhkprint2.dat\ntcuser.dat\n");
  }
}

}  // namespace
