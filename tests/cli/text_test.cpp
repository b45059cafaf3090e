// Text the command reads and writes: UTF-8 both ways, character arguments,
// file names in plain output and in JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "common/utf8.h"
#include "json.h"
#include "text.h"

namespace {

// The one strict decoder, and the replacing reading built on it: each case
// is what the strict decoder makes of the bytes (empty: refused) and what
// the replacing one reads.
TEST(Utf8Test, StrictDecoderRefusesWhatTheReplacingReadingMarks) {
  const struct {
    const char* bytes;
    std::u32string strict;  // empty: refused
    std::u32string replacing;
  } cases[] = {
      {"a\xE5\xAD\x97", U"a字", U"a字"},
      {"\xF0\x9F\x98\x80", U"\U0001F600", U"\U0001F600"},
      {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", U"\u007F\u0080\u07FF\u0800\uFFFF",
       U"\u007F\u0080\u07FF\u0800\uFFFF"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF"},
      {"\xE5\xAD", U"", U"\uFFFD\uFFFD"},                      // cut sequence
      {"\xFFx", U"", U"\uFFFDx"},                               // no lead byte
      {"\x80", U"", U"\uFFFD"},                                 // stray continuation
      {"\xC0\xAF", U"", U"\uFFFD\uFFFD"},                       // overlong
      {"\xE0\x9F\xBF", U"", U"\uFFFD\uFFFD\uFFFD"},             // overlong, 3 bytes
      {"\xED\xA0\x80", U"", U"\uFFFD\uFFFD\uFFFD"},             // surrogate U+D800
      {"\xF4\x90\x80\x80", U"", U"\uFFFD\uFFFD\uFFFD\uFFFD"},   // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> codes;
    const bool ok = zishi_tools::DecodeUtf8(c.bytes, &codes);
    EXPECT_EQ(ok, !c.strict.empty()) << c.bytes;
    if (ok) {
      EXPECT_EQ(std::u32string(codes.begin(), codes.end()), c.strict) << c.bytes;
    }
    EXPECT_EQ(zishi_tools::DecodeUtf8Replacing(c.bytes), c.replacing) << c.bytes;
  }
}

TEST(Utf8Test, EncoderAndUtf16RoundTrip) {
  for (uint32_t code : {0x41u, 0x7FFu, 0x5B57u, 0xFFFDu, 0x1F600u, 0x10FFFFu}) {
    std::string bytes;
    zishi_tools::AppendUtf8(code, &bytes);
    std::vector<uint32_t> back;
    ASSERT_TRUE(zishi_tools::DecodeUtf8(bytes, &back)) << code;
    EXPECT_EQ(back, std::vector<uint32_t>{code});
  }
  // What has no UTF-8 form is written as U+FFFD.
  EXPECT_EQ(zishi_tools::ToUtf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(zishi_tools::ToUtf8(0x110000), "\xEF\xBF\xBD");
  std::u16string wide;
  ASSERT_TRUE(zishi_tools::Utf8ToUtf16("a\xF0\x9F\x98\x80", &wide));
  EXPECT_EQ(wide, u"a\U0001F600");
  EXPECT_FALSE(zishi_tools::Utf8ToUtf16("\xED\xA0\x80", &wide));
}

TEST(TextTest, CharArgumentIsOneCharacterOrAStrictCode) {
  const struct {
    const char* text;
    int code;  // -1: refused
  } cases[] = {
      {"字", 0x5B57},     {"A", 0x41},          {"U+41", 0x41},      {"u+5b57", 0x5B57},
      {"0x5B57", 0x5B57}, {"0X00005B57", -1},   {"U+00005B57", -1},  {"U+05B57", 0x5B57},
      {"U+A0", 0xA0},     {"U+FFFD", 0xFFFD},   {"U+FDCF", 0xFDCF},  {"U+FDF0", 0xFDF0},
      // A sign, a space, a second prefix or no digit is not a code.
      {"U+ 41", -1},      {"0x+41", -1},        {"U+-0", -1},        {"U+", -1},
      {"0x", -1},         {"U+41 ", -1},        {"U+0x41", -1},      {"U+4G", -1},
      // Control codes, surrogates, noncharacters and codes beyond 16 bits.
      {"U+0000", -1},     {"U+1F", -1},         {"U+7F", -1},        {"U+9F", -1},
      {"\t", -1},         {"U+D800", -1},       {"U+DFFF", -1},      {"U+FDD0", -1},
      {"U+FDEF", -1},     {"U+FFFE", -1},       {"U+FFFF", -1},      {"U+10000", -1},
      {"U+10FFFF", -1},   {"\xF0\x9F\x98\x80", -1},  // U+1F600
      {"", -1},           {"字字", -1},         {"\xE5\xAD", -1},
  };
  for (const auto& c : cases) {
    uint16_t code = 0;
    std::string error;
    bool ok = zishi_cli::ParseCharArgument(c.text, &code, &error);
    EXPECT_EQ(ok, c.code >= 0) << "\"" << c.text << "\" " << error;
    if (ok) {
      EXPECT_EQ(code, c.code) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(TextTest, PlainNamesStayOnOneLineAndKeepEveryByte) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"zi.png", "zi.png"},
      {"字 图.png", "字 图.png"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"del\x7f", "del\\x7F"},
      {"c1\xc2\x85", "c1\\xC2\\x85"},      // U+0085, a control code
      {"bad\xff\xfe.png", "bad\\xFF\\xFE.png"},
      {"cut\xe5\xad", "cut\\xE5\\xAD"},   // a sequence cut short
      {"over\xc0\xaf", "over\\xC0\\xAF"}, // an overlong form
  };
  for (const auto& c : cases) {
    std::string shown = zishi_cli::PlainName(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find_first_of("\t\n\r"), std::string::npos);
  }
}

TEST(TextTest, JsonFileNameCarriesTheRawBytesWhenNotUtf8) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"zi.png", "{\"file\":\"zi.png\"}"},
      {"字\t\"q\".png", "{\"file\":\"字\\t\\\"q\\\".png\"}"},
      {"a\xff字.png", "{\"file\":\"a\xEF\xBF\xBD字.png\",\"file_hex\":\"61ffe5ad972e706e67\"}"},
  };
  for (const auto& c : cases) {
    std::string out = "{";
    zishi_cli::AppendJsonFile(c.name, &out);
    out += "}";
    EXPECT_EQ(out, c.json);
    zishi_cli_test::Json value;
    std::string error;
    EXPECT_TRUE(zishi_cli_test::ParseJson(out, &value, &error)) << error;
  }
}

}  // namespace
