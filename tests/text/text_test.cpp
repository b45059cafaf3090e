/*
 * Checks how a line of recognised boxes is turned into text, and the string helpers for folding,
 * comparing and narrowing characters. The line tests build synthetic boxes with LineBuilder, copy
 * each builder into a table of cases and compare the UTF-8 result of ReadLine and LineText at the
 * end of the test. Candidates are mostly given in full-width form, so the expected ASCII or
 * full-width result has to come from box size, position and neighbours. Boxes are placed in
 * reading order by the running position along the line, which a direct Put leaves unchanged and
 * the caller must advance before placing more.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "text/text.h"

namespace zishi {
namespace text {
namespace {

// Lays out a line of boxes as a renderer would: hanzi in cells of 44 pixels
// with ink 40 high, half-width glyphs at their own advance, full-width Latin
// glyphs centred in a hanzi cell.  Coordinates along the line are x for a
// horizontal line and y for a vertical one; across the line the ink runs
// from 0 (top, or left) to 40 (the baseline, or right).
struct LineBuilder {
  bool vertical = false;
  int along = 0;
  std::vector<Box> boxes;

  // Places ink at explicit coordinates and leaves along as it is. In a vertical line top and
  // bottom become left and right. Distances grow by 10 from 20, so the order of codes is the order
  // of recognition, nearest first.
  LineBuilder& Put(int begin, int end, int top, int bottom, std::vector<char32_t> codes) {
    Box b;
    if (vertical) {
      b.left = top;
      b.right = bottom;
      b.top = begin;
      b.bottom = end;
    } else {
      b.left = begin;
      b.right = end;
      b.top = top;
      b.bottom = bottom;
    }
    b.count = static_cast<int32_t>(codes.size());
    for (size_t k = 0; k < codes.size() && k < 9; ++k) {
      b.codes[k] = static_cast<uint16_t>(codes[k]);
      b.distances[k] = static_cast<uint8_t>(20 + 10 * k);
    }
    boxes.push_back(b);
    return *this;
  }
  LineBuilder& Hanzi(std::vector<char32_t> codes) {
    Put(along + 2, along + 42, 0, 40, codes);
    along += 44;
    return *this;
  }
  // A half-width glyph: ink of the given width from top down to bottom, one
  // pixel of bearing on each side and three of spacing.
  LineBuilder& Half(std::vector<char32_t> codes, int width, int top, int bottom = 40) {
    Put(along + 2, along + 2 + width, top, bottom, codes);
    along += width + 5;
    return *this;
  }
  LineBuilder& Full(std::vector<char32_t> codes, int width, int top, int bottom = 40) {
    // Centres the ink on pixel 22 of the cell: a width of 26 covers 9 to 35. For an odd width the
    // spare pixel goes to the far side.
    Put(along + 22 - width / 2, along + 22 + width - width / 2, top, bottom, codes);
    along += 44;
    return *this;
  }
  LineBuilder& Space() {
    // Adds no box, so a space exists just as a wider gap. Between two hanzi the ink gap grows from
    // 4 pixels to 18.
    along += 14;
    return *this;
  }
  std::string Read() const { return LineText(ReadLine(boxes, vertical)); }
};

// Holds its own copy of the builder, so a case is fixed once it is pushed.
struct LineCase {
  const char* name;
  LineBuilder line;
  const char* expected;
};

void ExpectReads(const std::vector<LineCase>& cases) {
  // EXPECT_EQ lets the remaining cases run after a failure, and the name tells which one failed.
  for (const LineCase& c : cases) EXPECT_EQ(c.line.Read(), c.expected) << c.name;
}

// Capital height 28 (top 12), x-height 18 (top 22) against a body of 40.
LineBuilder& Cap(LineBuilder& l, char32_t c) { return l.Half({c}, 18, 12); }
LineBuilder& Small(LineBuilder& l, char32_t c) { return l.Half({c}, 16, 22); }

TEST(ReadLine, HalfWidthGlyphsBecomeAsciiAndFullWidthOnesStay) {
  std::vector<LineCase> cases;
  {
    LineBuilder l;
    for (char32_t c : std::u32string(U"２０２６")) l.Half({c}, 18, 12);
    l.Hanzi({U'年'});
    cases.push_back({"half-width digits before a hanzi", l, "2026年"});
  }
  {
    LineBuilder l;
    for (char32_t c : std::u32string(U"２０２６")) l.Full({c}, 20, 12);
    l.Hanzi({U'年'});
    cases.push_back({"full-width digits stay", l, "２０２６年"});
  }
  {
    LineBuilder l;
    l.vertical = true;
    l.Hanzi({U'是'}).Full({U'Ｘ'}, 26, 8, 34).Full({U'Ｌ'}, 22, 8, 34);
    // In a vertical line this ink lies at the start of the cell and at 28 to 36 across, which is
    // the upper right corner, where vertical setting puts a comma.
    l.Put(l.along + 2, l.along + 10, 28, 36, {U'，'});
    l.along += 44;
    l.Hanzi({U'颜'});
    cases.push_back({"upright letters of a vertical line stay full-width beside a comma in its corner", l,
                     "是ＸＬ，颜"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'用'}).Space();
    Cap(l, U'Ｌ').Half({U'ｉ'}, 6, 10);
    Small(l, U'ｎ');
    Small(l, U'ｕ');
    // The sole candidate is the capital. Its ink is 18 high against 28 for the L, and that height
    // makes it a small x.
    Small(l, U'Ｘ');
    l.Space().Hanzi({U'写'});
    cases.push_back({"proportional word between spaces, x from its capital", l, "用 Linux 写"});
  }
  {
    LineBuilder l;
    Cap(l, U'Ｃ');
    // The first cross has no plus among its candidates and the second ranks it behind the hanzi,
    // yet both must come out as an ASCII plus after the C.
    l.Half({U'╋'}, 16, 18, 34).Half({U'十', U'＋'}, 16, 18, 34).Hanzi({U'写'});
    cases.push_back({"plus signs after a letter, read as a cross and as ten", l, "C++写"});
  }
  {
    LineBuilder l;
    l.Half({U'３'}, 18, 12).Half({U'．'}, 5, 35).Half({U'５'}, 18, 12).Hanzi({U'米'});
    cases.push_back({"decimal point between digits", l, "3.5米"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'好'}).Put(l.along + 2, l.along + 10, 32, 42, {U'，'});
    l.along += 44;
    l.Hanzi({U'的'});
    cases.push_back({"a comma after a hanzi stays full-width", l, "好，的"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'统'}).Put(l.along + 2, l.along + 42, 18, 22, {U'一', U'－', U'―'});
    l.along += 44;
    cases.push_back({"a bar after a hanzi is one", l, "统一"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'急'}).Put(l.along + 2, l.along + 12, 30, 40, {U'。'});
    l.along += 44;
    l.Put(l.along + 2, l.along + 42, 18, 22, {U'－', U'一'});
    cases.push_back({"a bar after a full stop is no hanzi", l, "急。－"});
  }
  {
    LineBuilder l;
    // The comma's ink ends at 54 and the hanzi's starts at 70, a gap of 16. The Latin case below
    // has a similar gap of 18 after its comma, so the gap alone cannot settle the width: the hanzi
    // or letter that follows has to.
    l.Half({U'３'}, 18, 12).Half({U'８'}, 18, 12).Put(l.along + 2, l.along + 8, 32, 42, {U'，'});
    l.along += 22;
    l.Hanzi({U'有'});
    cases.push_back({"a comma closing a number before a hanzi stays full-width", l, "38，有"});
  }
  {
    LineBuilder l;
    Cap(l, U'Ｏ');
    Small(l, U'ｎ');
    l.Put(l.along + 2, l.along + 6, 32, 42, {U'，'});
    l.along += 8;
    l.Space();
    Small(l, U'ａ');
    Small(l, U'ｎ');
    cases.push_back({"a comma inside Latin text is ASCII", l, "On, an"});
  }
  ExpectReads(cases);
}

TEST(ReadLine, LookalikesAreDecidedByTheirNeighbours) {
  std::vector<LineCase> cases;
  // The candidate orders are chosen so that the first one is often not the expected answer: the
  // digit 1 comes third in bar and the zero second in ring. The neighbours have to overrule the
  // ranking.
  const std::vector<char32_t> bar = {U'ｌ', U'Ｉ', U'１', U'｜'};
  const std::vector<char32_t> bar_i = {U'Ｉ', U'ｌ', U'１'};
  const std::vector<char32_t> ring = {U'Ｏ', U'０', U'〇'};
  {
    LineBuilder l;
    l.Half(bar, 6, 12).Half(ring, 18, 12).Half({U'０', U'Ｏ'}, 18, 12).Hanzi({U'元'});
    cases.push_back({"a run of bars and rings is a number", l, "100元"});
  }
  {
    LineBuilder l;
    l.Half({U'ｆ'}, 12, 10).Half({U'ｉ'}, 6, 10).Half(bar_i, 6, 10);
    Small(l, U'ｅ');
    cases.push_back({"a bar among small letters is l", l, "file"});
  }
  {
    LineBuilder l;
    // The W is 24 high and the h 34, a ratio of about 0.71. Against a capital of 28 the same W
    // would be at about 0.86 and could pass for a capital itself.
    l.Hanzi({U'用'}).Half({U'ｈ'}, 16, 6).Half({U'Ｗ'}, 22, 16);
    cases.push_back({"a tall x-height measured against an ascender keeps w small", l, "用hw"});
  }
  {
    // Upright in a vertical line, with no other letter to measure: a w of
    // 0.6 of the hanzi's ink is small, a W of 0.8 a capital.
    LineBuilder small, capital;
    small.vertical = capital.vertical = true;
    small.Hanzi({U'是'});
    capital.Hanzi({U'是'});
    for (int k = 0; k < 3; ++k) {
      // Letters stand upright here, so their height runs along the line and is the width argument
      // of Full: 24 or 32 against the 40 of a hanzi.
      small.Full({U'Ｗ', U'ｗ'}, 24, 2, 38);
      capital.Full({U'Ｗ', U'ｗ'}, 32, 2, 38);
    }
    cases.push_back({"a vertical w of a wide x-height stays small", small, "是ｗｗｗ"});
    cases.push_back({"a vertical W of capital height stays a capital", capital, "是ＷＷＷ"});
  }
  {
    // A small box read best as 口 in a vertical line: a hanzi when it is
    // no taller than wide, the digit when tall and narrow like one.
    LineBuilder flat, tall;
    flat.vertical = tall.vertical = true;
    // The flat box is 24 high and 27 wide, the tall one 32 high and 16 wide. Both carry the same
    // candidates in the same order, so the shape is what tells them apart.
    flat.Hanzi({U'门'}).Full({U'口', U'０', U'Ｏ'}, 24, 7, 34).Hanzi({U'见'});
    tall.Hanzi({U'门'}).Full({U'口', U'０', U'Ｏ'}, 32, 12, 28).Hanzi({U'见'});
    cases.push_back({"a flat small hanzi of a vertical line stays a hanzi", flat, "门口见"});
    cases.push_back({"a tall narrow box of a vertical line reads as a digit", tall, "门０见"});
  }
  {
    LineBuilder l;
    l.Half(bar, 6, 12);
    Cap(l, U'Ｄ').Hanzi({U'卡'});
    cases.push_back({"a bar before a capital is I", l, "ID卡"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'和'}).Half({U'１', U'Ｉ', U'ｌ'}, 6, 12);
    Cap(l, U'Ｔ');
    Cap(l, U'Ｂ');
    cases.push_back({"a digit before capitals stays a digit (a unit)", l, "和1TB"});
  }
  {
    // A bar read as l before capitals: the digit or the capital, whichever
    // recognition finds it nearer.
    LineBuilder unit, word;
    unit.Hanzi({U'和'}).Half({U'ｌ', U'１', U'Ｉ'}, 6, 12);
    word.Hanzi({U'和'}).Half({U'ｌ', U'Ｉ', U'１'}, 6, 12);
    // Cap returns the builder it was given, so the inner call adds the T and the outer one then
    // adds the B.
    Cap(Cap(unit, U'Ｔ'), U'Ｂ');
    Cap(word, U'Ｔ');
    cases.push_back({"a bar nearer 1 than I before capitals is a digit", unit, "和1TB"});
    cases.push_back({"a bar nearer I than 1 before a capital is I", word, "和IT"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'月'}).Half(bar, 6, 12).Hanzi({U'日'});
    cases.push_back({"a half-width bar alone between hanzi is a digit", l, "月1日"});
  }
  {
    LineBuilder l;
    // This ring is 34 wide and 36 high, nearly filling a hanzi's ink, where the half-width rings
    // above are 18 by 28. The expected hanzi zero is the last of its three candidates.
    l.Hanzi({U'二'}).Full(ring, 34, 4).Hanzi({U'二'}).Hanzi({U'六'}).Hanzi({U'年'});
    cases.push_back({"a square ring between hanzi numerals is the hanzi zero", l, "二〇二六年"});
  }
  {
    LineBuilder l;
    for (char32_t c : std::u32string(U"２０２６")) l.Half({c}, 18, 12);
    l.Half({U'一', U'－'}, 12, 24, 28);
    l.Half({U'１'}, 18, 12).Half({U'２'}, 18, 12);
    cases.push_back({"a bar between digits is a hyphen", l, "2026-12"});
  }
  {
    LineBuilder l;
    l.Half(ring, 18, 12);
    Cap(l, U'Ｓ');
    cases.push_back({"a ring before a capital is O", l, "OS"});
  }
  {
    LineBuilder l;
    Small(l, U'ａ');
    Small(l, U'Ｓ');
    // Neither candidate is a small letter, so the o has to be derived from the capital by the box
    // height of 18, the same as that of the a.
    l.Half({U'Ｏ', U'０'}, 16, 22);
    cases.push_back({"capital-shaped letters of x-height are small", l, "aso"});
  }
  {
    LineBuilder l;
    l.vertical = true;
    l.Hanzi({U'第'}).Full(bar, 8, 8, 32).Hanzi({U'名'});
    cases.push_back({"a full-width digit in a vertical line stays full-width", l, "第１名"});
  }
  {
    LineBuilder l;
    l.vertical = true;
    // U+FE41, U+FE42 and U+FE36 are the vertical forms of the corner brackets and the closing
    // parenthesis. The expected text holds the ordinary characters U+300C, U+300D and U+FF09.
    l.Hanzi({U'说'}).Full({0xFE41}, 20, 20).Hanzi({U'好'}).Full({0xFE42}, 20, 0, 20).Full({0xFE36}, 30, 30);
    cases.push_back({"vertical presentation forms come out as what they present", l, "说「好」）"});
  }
  ExpectReads(cases);
}

// Candidates close behind the best one that the box's size, its shape or its
// neighbours favour.
TEST(ReadLine, CandidatesAreChosenByTheBoxAndItsNeighbours) {
  std::vector<LineCase> cases;
  {
    LineBuilder l;
    l.Hanzi({U'我'}).Hanzi({U'ア', U'了'}).Hanzi({U'书'});
    cases.push_back({"a rare sign of full size gives way to a hanzi", l, "我了书"});
  }
  {
    LineBuilder l;
    Cap(l, U'Ｐ');
    l.Half({U'ｙ'}, 16, 22).Half({U'卜', U'ｔ'}, 8, 14);
    Small(l, U'ｈ');
    cases.push_back({"a narrow box takes a narrow candidate", l, "Pyth"});
  }
  {
    LineBuilder l;
    // The 2 is the third candidate, behind a letter and a percent sign, and is still taken because
    // a digit stands before it.
    l.Hanzi({U'第'}).Half({U'２'}, 18, 12).Half({U'Ｚ', U'％', U'２'}, 18, 12).Hanzi({U'页'});
    cases.push_back({"beside a digit a glyph takes its digit candidate", l, "第22页"});
  }
  {
    LineBuilder l;
    // A 6 by 6 dot on the baseline whose sole candidate is the full-width full stop, so the
    // ideographic one has to be brought in. As the last box of the line it needs no advance.
    l.Hanzi({U'好'}).Put(l.along + 2, l.along + 8, 34, 40, {U'．'});
    cases.push_back({"a full stop after a hanzi is the ideographic one", l, "好。"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'是'});
    for (char32_t c : std::u32string(U"ｗｗ")) Small(l, c);
    // The reverse of the case above: the ideographic full stop ranks first, but the letters around
    // the dot make it an ASCII one.
    l.Put(l.along + 2, l.along + 7, 35, 40, {U'。', U'．'});
    l.along += 9;
    for (char32_t c : std::u32string(U"ｃｎ")) Small(l, c);
    cases.push_back({"a dot after a Latin letter is a full stop", l, "是ww.cn"});
  }
  {
    LineBuilder l;
    // The box is 24 wide and 40 high, so the second candidate, the narrower twin, fits it better.
    l.Hanzi({U'我'}).Put(l.along + 10, l.along + 34, 0, 40, {U'曰', U'日'});
    cases.push_back({"a tall box of the wide twin is the tall one", l, "我日"});
  }
  {
    LineBuilder l;
    l.vertical = true;
    l.Hanzi({U'说'}).Hanzi({U'﹁', U'－'}).Hanzi({U'学'});
    cases.push_back({"a vertical form is no rare sign in a vertical line", l, "说「学"});
  }
  {
    LineBuilder l;
    l.Hanzi({U'号'}).Half({U'８'}, 18, 12);
    // The ink runs from 20 to 34, well below the top of the line where a quote mark would sit, so
    // the second candidate wins.
    l.Put(l.along + 4, l.along + 12, 20, 34, {U'’', U'，'});
    cases.push_back({"a quote mark low in the line is a comma", l, "号8，"});
  }
  ExpectReads(cases);
}

// PutFirst moves a candidate forward, or brings in a code that is none.
TEST(PutFirst, MovesOrInsertsTheCode) {
  Box b;
  b.count = 3;
  b.codes[0] = U'ｌ';
  b.codes[1] = U'Ｉ';
  b.codes[2] = U'１';
  b.distances[0] = 10;
  b.distances[1] = 20;
  b.distances[2] = 30;
  // A code already among the candidates keeps its own distance of 30 when it moves to the front,
  // and those before it shift back by one in their old order.
  PutFirst(U'１', &b);
  EXPECT_EQ(b.codes[0], U'１');
  EXPECT_EQ(b.distances[0], 30);
  EXPECT_EQ(b.codes[1], U'ｌ');
  EXPECT_EQ(b.codes[2], U'Ｉ');
  // A code that is not among the candidates is inserted, raising count to 4. It gets the distance
  // 30, the same as the candidate it pushes back.
  PutFirst(U'。', &b);
  EXPECT_EQ(b.count, 4);
  EXPECT_EQ(b.codes[0], U'。');
  EXPECT_EQ(b.distances[0], 30);
  EXPECT_EQ(b.codes[3], U'Ｉ');
  Box empty;
  // A box without candidates stays without any: nothing is inserted.
  PutFirst(U'中', &empty);
  EXPECT_EQ(empty.count, 0);
}

TEST(ReadLine, EdgeCases) {
  EXPECT_TRUE(ReadLine({}, false).empty());
  LineBuilder l;
  // A box without candidates still yields a character, U+FFFD with candidate -1, so results stay
  // aligned with the boxes.
  l.Hanzi({U'我'}).Put(50, 60, 0, 40, {});
  std::vector<Char> chars = ReadLine(l.boxes, false);
  // ASSERT rather than EXPECT, since the lines below index both elements.
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].candidate, 0);
  EXPECT_EQ(chars[1].code, U'\uFFFD');
  EXPECT_EQ(chars[1].candidate, -1);
  // Boxes of no size or overlapping ones read without fault.
  LineBuilder odd;
  odd.Put(10, 10, 5, 5, {U'Ｉ'}).Put(5, 30, 0, 40, {U'Ｏ'}).Put(0, 3, 0, 1, {U'，'});
  // Coordinates at the ends of their range and counts out of range.
  odd.Put(INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, {U'Ｘ', U'ｌ'});
  // Begin lies after end here, so the box has its sides swapped at the extremes of the range.
  odd.Put(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, {U'中'});
  // Put fills at most nine codes, so a count of 1000 claims far more than the box holds. The
  // reader must bound it, and must treat the -5 below like an empty box.
  odd.boxes.back().count = 1000;
  odd.Put(0, 1, 0, 1, {U'０'});
  odd.boxes.back().count = -5;
  // Six boxes were put, and each has to give exactly one character in either direction.
  EXPECT_EQ(ReadLine(odd.boxes, false).size(), 6u);
  EXPECT_EQ(ReadLine(odd.boxes, true).size(), 6u);
  EXPECT_EQ(ReadLine(odd.boxes, false)[5].code, U'\uFFFD');
  // The candidate index follows the choice.
  LineBuilder digits;
  digits.Half({U'３'}, 18, 12).Half({U'ｌ', U'Ｉ', U'１'}, 6, 12);
  chars = ReadLine(digits.boxes, false);
  EXPECT_EQ(chars[1].code, U'1');
  // The index refers to the box as it was passed in, where the digit was third, even though the
  // code returned is its ASCII form.
  EXPECT_EQ(chars[1].candidate, 2);
}

TEST(FoldForComparison, MapsTheCompatibilityFormsAndDropsWhitespace) {
  // One character may fold into several: the ellipsis becomes three dots and the degree sign
  // splits in two. The ideographic full stop and the hanzi zero stay as they are, while the
  // full-width comma becomes ASCII.
  struct Case {
    std::u32string in, out;
  } cases[] = {
      {U"２０２６年 １２月", U"2026年12月"},
      {U"Ｌｉｎｕｘ\u3000和\tC++", U"Linux和C++"},
      {U"好，的。", U"好,的。"},
      {U"\uFE35中\uFE36\uFE41文\uFE42", U"(中)「文」"},
      {U"等等…", U"等等..."},
      {U"温度３０℃，①⑵⒊Ⅻⅳⅿ", U"温度30°C,1(2)3.XIIivm"},
      {U"〇一二", U"〇一二"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldForComparison(c.in), c.out);
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    std::u32string a, b;
    size_t distance;
  } cases[] = {{U"", U"", 0},        {U"我们", U"", 2},        {U"", U"北京", 2},
               {U"我们在", U"我们在", 0}, {U"我们在北京", U"我在北京", 1},
               {U"2026年", U"2O26年", 1}, {U"abc", U"cab", 2}};
  // Distances count code points, not UTF-8 bytes, so a missing hanzi costs 1. Turning abc into cab
  // costs 2, one deletion and one insertion. Both argument orders are checked because the distance
  // is symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance);
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance);
  }
}

TEST(HalfWidth, FullWidthFormsAndOthers) {
  // Full-width forms lie 0xFEE0 above their ASCII counterparts: U+FF21 gives 0x41. The ideographic
  // space at 0x3000 does not follow that offset and needs its own rule.
  EXPECT_EQ(HalfWidth(U'Ａ'), U'A');
  EXPECT_EQ(HalfWidth(U'～'), U'~');
  EXPECT_EQ(HalfWidth(U'！'), U'!');
  EXPECT_EQ(HalfWidth(0x3000), U' ');
  EXPECT_EQ(HalfWidth(U'中'), U'中');
  // U+FF5F comes directly after the full-width tilde, the last form with an ASCII counterpart, so
  // this checks the upper end of the range.
  EXPECT_EQ(HalfWidth(0xFF5F), 0xFF5Fu);
  // A lone surrogate has no valid UTF-8 encoding and comes out as the three bytes of U+FFFD.
  EXPECT_EQ(Utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8(U'中'), "中");
}

}  // namespace
}  // namespace text
}  // namespace zishi
