// Model files by UTF-16 path: the conversion of paths to the system's UTF-8
// file names, and opening a file whose name lies outside ASCII.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "zishi/qzocrapi.h"

#if !defined(_WIN32)
#  include "platform/path_utf8.h"
#endif

namespace {

using Units = std::vector<ZishiChar16>;

// One name of each UTF-8 length: 'a', U+00E9, U+5B57, U+20000 (a pair).
const Units kMixedName = {u'a', 0x00E9, 0x5B57, 0xD840, 0xDC00, u'.', u'd', u'a', u't'};
// The UTF-8 form of kMixedName, 14 bytes: one for the a, then two, three and four for the next
// characters, and four for .dat. The tests use each as the expected form of the other, so both
// must change together.
const char kMixedNameUtf8[] = "a\xC3\xA9\xE5\xAD\x97\xF0\xA0\x80\x80.dat";

// Takes its argument by value, so the caller's units stay unterminated and can still be edited.
// The result is a temporary: data() taken from it holds only until the end of the full expression,
// which covers the call it is passed to.
Units Terminated(Units units) {
  units.push_back(0);
  return units;
}

// Turns each char into one unit, which is right for ASCII only; a byte of a longer UTF-8 sequence
// would become a unit of its own. The temporary folder's path must therefore be ASCII.
Units Widen(const std::string& ascii) { return Units(ascii.begin(), ascii.end()); }

TEST(OpenModelFile, OpensANameOutsideAscii) {
  zishi_test::TempDir dir("zishi-file");
  std::filesystem::path file = std::filesystem::u8path(dir.path() + "/" + kMixedNameUtf8);
  {
#if defined(_WIN32)
    std::FILE* out = _wfopen(file.wstring().c_str(), L"wb");
#else
    std::FILE* out = std::fopen(file.c_str(), "wb");
#endif
    ASSERT_NE(out, nullptr) << file;
    std::fputs("zishi", out);
    std::fclose(out);
  }
  Units path = Widen(dir.path() + "/");
  path.insert(path.end(), kMixedName.begin(), kMixedName.end());
  zishi::ModelFile* f = zishi::OpenModelFile(Terminated(path).data());
  ASSERT_NE(f, nullptr);
  // Zeroed and longer than the five bytes of the file, so that what was read ends in a NUL for the
  // string comparison.
  char bytes[8] = {};
  EXPECT_EQ(zishi::ReadModelBlock(f, bytes, 1, sizeof bytes), 5u);
  EXPECT_STREQ(bytes, "zishi");
  zishi::CloseModelFile(f);

  // The same name with a character changed is another file.
  path.back() = u'x';
  // Terminated worked on a copy, so the last unit of path was still the t, and the name now ends
  // in .dax.
  EXPECT_EQ(zishi::OpenModelFile(Terminated(path).data()), nullptr);
  EXPECT_EQ(zishi::OpenModelFile(nullptr), nullptr);
}

#if !defined(_WIN32)

TEST(Utf16ToUtf8, ConvertsEveryRangeAndRefusesLoneSurrogates) {
  struct Case {
    const char* what;
    Units in;
    const char* out;  // null: refused
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"ASCII", {u'/', u'm', u'0'}, "/m0"},
      {"last one-byte", {0x7F}, "\x7F"},
      {"first two-byte", {0x80}, "\xC2\x80"},
      {"last two-byte", {0x7FF}, "\xDF\xBF"},
      {"first three-byte", {0x800}, "\xE0\xA0\x80"},
      {"last before the surrogates", {0xD7FF}, "\xED\x9F\xBF"},
      {"first after the surrogates", {0xE000}, "\xEE\x80\x80"},
      {"last unit", {0xFFFF}, "\xEF\xBF\xBF"},
      {"first pair", {0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
      {"last pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"pair between others", {u'x', 0xD83D, 0xDE00, u'y'}, "x\xF0\x9F\x98\x80y"},
      {"mixed name", kMixedName, kMixedNameUtf8},
      {"high at the end", {u'a', 0xD800}, nullptr},
      {"last high at the end", {0xDBFF}, nullptr},
      {"high before ASCII", {0xD800, u'a'}, nullptr},
      {"high before high", {0xD800, 0xDBFF, 0xDC00}, nullptr},
      {"high before the last unit", {0xDBFF, 0xE000}, nullptr},
      {"first low alone", {0xDC00}, nullptr},
      {"last low alone", {u'a', 0xDFFF}, nullptr},
      {"low before high", {0xDC00, 0xD800}, nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    // A filling other than zero, so that a missing NUL shows in the comparison instead of being
    // hidden by a zero already there.
    std::memset(out, 0x55, sizeof out);
    const bool ok = zishi::Utf16ToUtf8(Terminated(c.in).data(), out, sizeof out);
    // After a refusal only the result is checked; what the buffer then holds is left open.
    if (c.out == nullptr) {
      EXPECT_FALSE(ok) << c.what;
      continue;
    }
    ASSERT_TRUE(ok) << c.what;
    EXPECT_STREQ(out, c.out) << c.what;
  }
}

// The empty name is the smallest case: n is 0, so a capacity of 1 takes just the NUL and a
// capacity of 0 must be refused.
TEST(Utf16ToUtf8, RefusesWhatDoesNotFitWithItsEnd) {
  // Each name's UTF-8 length n: capacity n + 1 holds it and its NUL, n does not.
  const Units names[] = {{}, {u'a', u'b'}, {0x00E9}, {u'a', 0x5B57}, {0xD840, 0xDC00}, kMixedName};
  for (const Units& name : names) {
    char wide[64];
    ASSERT_TRUE(zishi::Utf16ToUtf8(Terminated(name).data(), wide, sizeof wide));
    const size_t n = std::strlen(wide);
    // One byte more than the capacity given below; the last one stays 0x55 unless the conversion
    // writes too far.
    std::vector<char> out(n + 2, 0x55);
    EXPECT_TRUE(zishi::Utf16ToUtf8(Terminated(name).data(), out.data(), n + 1)) << wide;
    // Comparing n + 1 bytes takes in the NUL.
    EXPECT_EQ(std::memcmp(out.data(), wide, n + 1), 0) << wide;
    EXPECT_EQ(out[n + 1], 0x55) << "written past the capacity: " << wide;
    EXPECT_FALSE(zishi::Utf16ToUtf8(Terminated(name).data(), out.data(), n)) << wide;
  }
}

TEST(OpenModelFile, RefusesAPathLongerThanTheSystemTakes) {
  // 4096 bytes with the NUL is the most a path may take.
  zishi_test::TempDir dir("zishi-file");
  Units path = Widen(dir.path() + "/");
  // Keeps the folder's prefix and fills up with ASCII, so the 5000 units would make 5000 bytes of
  // UTF-8.
  path.resize(5000, u'a');
  EXPECT_EQ(zishi::OpenModelFile(Terminated(path).data()), nullptr);
  // A low surrogate alone has no UTF-8 form, so the path is refused whatever its length.
  EXPECT_EQ(zishi::OpenModelFile(Terminated({u'/', 0xDC00}).data()), nullptr);
}

#endif  // !_WIN32

}  // namespace
