// Text a person would write, from the recognised boxes of one line.
//
// Recognition sees each glyph scaled to its square: it cannot know that a
// digit was set half-width, nor tell a bar (l, I, 1, |) or a ring (O, 0, o, 〇)
// from its lookalikes.  This stage decides them from the line: the boxes'
// sizes and places against the line's body and the characters around them.
//
//   - First each box takes the candidate close behind its best one that its
//     size, shape and neighbours favour: a narrow box a narrow glyph, a
//     full-size one a hanzi or a common mark rather than a rare sign (kana,
//     Greek, unit squares); beside digits a digit, between letters a letter,
//     a run of narrow digit-like boxes among hanzi a number; a dot after a
//     hanzi 。 (，when its ink has a tail); of twins such as 日 曰 the one
//     the box's shape shows.
//   - A candidate that is the full-width form of a digit, a Latin letter or
//     an ASCII sign becomes the ASCII character when its box is half-width
//     (set at a pitch well below the line's body, or narrow and beside other
//     half-width characters); a full-width glyph stays full-width.
//   - Lookalikes are chosen by their neighbours: a bar or a ring among digits
//     is a digit, among small letters the small letter, among capitals the
//     capital; a ring between hanzi numerals is 〇; a horizontal bar between
//     digits or Latin letters is a hyphen, between hanzi 一.
//   - The small letters that are drawn like their capitals (c o s v w x z)
//     are given back when the box stands no higher than the x-height.
//   - A space stands between two boxes when the gap is wide and a Latin
//     letter or digit is on one side of it (Chinese text has no spaces).
//   - The vertical presentation forms of brackets and punctuation (﹁ ︵ ︽
//     ...) come out as the characters they present (「 （ 《).
//
// Pure functions over plain records; no state, no allocation beyond the
// returned vectors, the standard library only.
#ifndef ZISHI_TEXT_TEXT_H
#define ZISHI_TEXT_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace zishi {
namespace text {

// One character box of a line as recognition left it.
struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the ink, right and bottom exclusive
  int32_t count = 0;                                 // candidates, best first
  uint16_t codes[9] = {};
  uint8_t distances[9] = {};
};

// What one box reads as.
struct Char {
  char32_t code = 0;        // the character of the text (U+FFFD: nothing to read)
  int32_t candidate = -1;   // the candidate it came from (-1: none)
  bool space_before = false;
};

// The line's measures, found from its boxes.
struct LineMetrics {
  int32_t body = 0;       // the height of a full-size character across the line
  int32_t top = 0;        // the body's top and bottom (horizontal lines)
  int32_t bottom = 0;
  int32_t x_height = 0;   // 0 when the line shows no small letter to measure it by
  int32_t cap_height = 0; // 0 when it shows no capital or digit
};

// Measures a line: the body from its hanzi (without any, from the heights of
// its capitals, digits and small letters, else its tallest box), the
// x-height from its small letters without ascenders, the capital height from
// its capitals, digits and the small letters with ascenders (b d f h k).
LineMetrics MeasureLine(const std::vector<Box>& boxes, bool vertical);

// Puts the code first among the box's candidates (the candidates before it
// move down one); a code that is none of them comes in first at the best
// distance, the last candidate dropping out when there are nine.  A box
// without candidates is left as it is.
void PutFirst(char32_t code, Box* box);

// Reads the line's boxes (in reading order) into characters, one per box.
std::vector<Char> ReadLine(const std::vector<Box>& boxes, bool vertical);

// The text of a read line in UTF-8, spaces included.
std::string LineText(const std::vector<Char>& chars);

// ASCII graphic characters and their full-width forms: the glyphs that are
// narrower than a hanzi in running text.
bool IsNarrowClass(char32_t code);

// Punctuation and signs of running Chinese text: the CJK marks, the
// full-width and half-width forms, the general punctuation of dashes, quotes
// and leaders, the middle dots, per mille, primes, degree, numero and the
// reference mark.  Other symbols (the squared unit signs, arrows, shapes) are
// rare, and two Latin letters set close often look like one of them.
bool IsCommonMark(char32_t code);

// The ASCII character of a full-width form (U+FF01..U+FF5E, and U+3000 as a
// space); any other code is returned as it is.
char32_t HalfWidth(char32_t code);

// Text folded for comparison, with whitespace removed: the compatibility
// decomposition (as NFKC gives it) of the characters printed Chinese text
// meets: the full-width forms, the ideographic space, the vertical
// presentation forms of punctuation and brackets, the leaders (… is "..."),
// the unit squares and degree signs of the class lists, the circled,
// parenthesised and dotted numbers and the Roman numerals.  Every other
// character is kept as it is (no composition, no compatibility ideographs).
std::u32string FoldForComparison(const std::u32string& text);

// Levenshtein distance between two texts.
size_t EditDistance(const std::u32string& a, const std::u32string& b);

// UTF-8 of one code point (a surrogate or a code beyond U+10FFFF as U+FFFD).
std::string Utf8(char32_t code);

}  // namespace text
}  // namespace zishi

#endif  // ZISHI_TEXT_TEXT_H
