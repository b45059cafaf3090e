#include "text/text.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace zishi {
namespace text {
namespace {

// What a code is in running text.
enum Kind { kOther, kHanzi, kDigit, kUpper, kLower, kSign };

bool IsHanzi(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || c == 0x3007;
}

Kind KindOf(char32_t c) {
  char32_t a = HalfWidth(c);
  if (a >= '0' && a <= '9') return kDigit;
  if (a >= 'A' && a <= 'Z') return kUpper;
  if (a >= 'a' && a <= 'z') return kLower;
  if (a > 0x20 && a < 0x7F) return kSign;
  if (IsHanzi(c)) return kHanzi;
  return kOther;
}

bool IsLatinKind(Kind k) { return k == kDigit || k == kUpper || k == kLower; }

// Shapes that recognition alone cannot tell apart.
enum Group { kNoGroup, kBar, kRing, kDash, kPlus };

Group GroupOf(char32_t c) {
  switch (c) {
    case 0xFF4C: case 0xFF29: case 0xFF11: case 0xFF5C: case 0x4E28: case 'l': case 'I':
    case '1': case '|':
      return kBar;
    case 0xFF2F: case 0xFF10: case 0x3007: case 0x25CB: case 'O': case '0': case 'o':
      return kRing;
    case 0x4E00: case 0xFF0D: case 0x2015: case 0x2013: case 0x2500: case 0x2501: case '-':
      return kDash;
    case 0xFF0B: case 0x5341: case 0x253C: case 0x254B: case '+':
      return kPlus;
    default:
      return kNoGroup;
  }
}

// Hanzi numerals, among which a ring is the hanzi zero.
bool IsHanziNumeral(char32_t c) {
  static const char32_t kNumerals[] = {0x3007, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94,
                                       0x516D, 0x4E03, 0x516B, 0x4E5D, 0x5341, 0x767E,
                                       0x5343, 0x4E07, 0x96F6};
  return std::find(std::begin(kNumerals), std::end(kNumerals), c) != std::end(kNumerals);
}

// Capitals whose small letter is drawn alike (the small one is no class).
bool IsCapitalShaped(char32_t c) {
  switch (HalfWidth(c)) {
    case 'C': case 'O': case 'S': case 'V': case 'W': case 'X': case 'Z':
      return true;
    default:
      return false;
  }
}

// Small letters that stand at the x-height, without ascender or descender.
bool IsXHeightLetter(char32_t c) {
  switch (HalfWidth(c)) {
    case 'a': case 'c': case 'e': case 'm': case 'n': case 'o': case 'r': case 's': case 'u':
    case 'v': case 'w': case 'x': case 'z':
      return true;
    default:
      return false;
  }
}

// Small letters whose ascender reaches about the capital height.
bool IsAscenderLetter(char32_t c) {
  switch (HalfWidth(c)) {
    case 'b': case 'd': case 'f': case 'h': case 'k':
      return true;
    default:
      return false;
  }
}

int32_t Median(std::vector<int32_t> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

int32_t Along0(const Box& b, bool vertical) { return vertical ? b.top : b.left; }
int32_t Along1(const Box& b, bool vertical) { return vertical ? b.bottom : b.right; }
int32_t Across(const Box& b, bool vertical) {
  return vertical ? b.right - b.left : b.bottom - b.top;
}

char32_t Best(const Box& b) { return b.count > 0 ? b.codes[0] : 0xFFFD; }

// The boxes with their coordinates bounded to 2^24 either way and their
// candidate counts to 0..9, so that no measure below overflows whatever the
// caller passes (a page is never that large).
std::vector<Box> Bounded(const std::vector<Box>& boxes) {
  constexpr int32_t kLimit = 1 << 24;
  std::vector<Box> out = boxes;
  for (Box& b : out) {
    for (int32_t* v : {&b.left, &b.top, &b.right, &b.bottom}) *v = std::min(kLimit, std::max(-kLimit, *v));
    b.count = std::min(9, std::max(0, b.count));
  }
  return out;
}

int FindCandidate(const Box& b, char32_t code) {
  for (int k = 0; k < b.count && k < 9; ++k) {
    if (b.codes[k] == code) return k;
  }
  return -1;
}

// True when the box has candidate a and reads closer to it than to b (or b
// is not among its candidates): before capitals a bar that recognition
// finds nearer 1 than I is the digit of a unit (1TB), not a capital.
bool ReadsCloserAs(const Box& box, char32_t a, char32_t b) {
  const int ka = FindCandidate(box, a), kb = FindCandidate(box, b);
  return ka >= 0 && (kb < 0 || box.distances[ka] < box.distances[kb]);
}

// The character a person writes for a vertical presentation form (the
// brackets and punctuation that vertical text draws turned or moved);
// every other code is returned as it is.
char32_t Ordinary(char32_t c) {
  static const char32_t kForms[][2] = {
      {0xFE10, 0xFF0C}, {0xFE11, 0x3001}, {0xFE12, 0x3002}, {0xFE13, 0xFF1A}, {0xFE14, 0xFF1B},
      {0xFE15, 0xFF01}, {0xFE16, 0xFF1F}, {0xFE17, 0x3016}, {0xFE18, 0x3017}, {0xFE19, 0x2026},
      {0xFE30, 0x2025}, {0xFE31, 0x2014}, {0xFE32, 0x2013}, {0xFE33, 0xFF3F}, {0xFE34, 0xFF3F},
      {0xFE35, 0xFF08}, {0xFE36, 0xFF09}, {0xFE37, 0xFF5B}, {0xFE38, 0xFF5D}, {0xFE39, 0x3014},
      {0xFE3A, 0x3015}, {0xFE3B, 0x3010}, {0xFE3C, 0x3011}, {0xFE3D, 0x300A}, {0xFE3E, 0x300B},
      {0xFE3F, 0x3008}, {0xFE40, 0x3009}, {0xFE41, 0x300C}, {0xFE42, 0x300D}, {0xFE43, 0x300E},
      {0xFE44, 0x300F}, {0xFE47, 0xFF3B}, {0xFE48, 0xFF3D}};
  for (const auto& form : kForms) {
    if (form[0] == c) return form[1];
  }
  return c;
}

// The full-width form of an ASCII character.
char32_t FullWidth(char32_t a) { return a > 0x20 && a < 0x7F ? a - 0x21 + 0xFF01 : a; }

bool IsLetterForm(char32_t c) {
  const char32_t a = HalfWidth(c);
  return (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z');
}

bool IsDigitForm(char32_t c) {
  const char32_t a = HalfWidth(c);
  return a >= '0' && a <= '9';
}

// Dashes drawn like 一.
bool IsDashForm(char32_t c) { return c == 0x2014 || c == 0x2015 || c == 0x2500 || c == 0xFF0D || c == 0x2212; }

// Glyphs that recognition, seeing the ink scaled to a square, confuses with a
// glyph of the other shape: the tall form of each pair, and the wide form.
struct ShapePair {
  char32_t tall, wide;
};
constexpr ShapePair kShapePairs[] = {
    {0x65E5, 0x66F0},  // 日 曰
    {0xFF1A, 0xFF1D},  // ： ＝
    {0xFF1A, 0x3013},  // ： 〓
    {0x003A, 0x003D},  // : =
    {0xFF01, 0xFF0D},  // ！ －
};

// The other form of a shape pair when the ink's shape says so and it is among
// the candidates; the code itself otherwise.
char32_t ByShape(const Box& b, char32_t code) {
  const int64_t w = static_cast<int64_t>(b.right) - b.left, h = static_cast<int64_t>(b.bottom) - b.top;
  for (const ShapePair& p : kShapePairs) {
    char32_t want = 0;
    if (code == p.wide && h * 10 > w * 12) want = p.tall;
    if (code == p.tall && w * 10 > h * 12) want = p.wide;
    if (want != 0 && FindCandidate(b, want) >= 0) return want;
  }
  return code;
}

bool IsQuote(char32_t c) {
  return c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0xFF07 || c == 0xFF02 || c == '\'' ||
         c == '"';
}

// The first candidate within reach of the best distance that passes the
// test, or 0.
template <typename Test>
char32_t CandidateWithin(const Box& b, int reach, Test test) {
  for (int k = 0; k < b.count; ++k) {
    if (test(b.codes[k]) && b.distances[k] <= b.distances[0] + reach) return b.codes[k];
  }
  return 0;
}

// A narrow glyph whose best candidate is not a narrow class takes the first
// narrow-class candidate within kNarrowReach of the best distance; between
// digits, a glyph takes a digit candidate within kDigitReach (0 and 〇, 1 and
// ｌ look alike), and between letters a letter candidate.
constexpr int kNarrowReach = 30;
constexpr int kDigitReach = 40;
// A box is narrow below kNarrow of the line's em: the line's extent across
// when it holds a hanzi, kLatinEm times that when it holds none (Latin
// letters and digits stand lower than their em by about a third).
constexpr int kNarrowPercent = 70;
constexpr int kLatinEmPercent = 140;
// A run of narrow glyphs as tall as digits (at least half the em; a mark is
// smaller) that could each be a digit (I O l ° for 1 0 0 0), and stands
// between hanzi (or marks) or holds a digit, is a number.
constexpr int kDigitHeightPercent = 50;

void ReadNumbers(const std::vector<Box>& boxes, const std::vector<bool>& narrow, int64_t em,
                 std::vector<char32_t>* code) {
  auto digit_candidate = [&](size_t k) { return CandidateWithin(boxes[k], kDigitReach, IsDigitForm); };
  auto digit_like = [&](size_t k) {
    const int64_t height = static_cast<int64_t>(boxes[k].bottom) - boxes[k].top;
    return narrow[k] && boxes[k].count > 0 && height * 100 >= kDigitHeightPercent * em && digit_candidate(k) != 0;
  };
  const size_t n = boxes.size();
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && digit_like(j)) ++j;
    if (j == i) {
      ++i;
      continue;
    }
    bool digit = false;
    for (size_t k = i; k < j; ++k) digit = digit || IsDigitForm((*code)[k]);
    const bool hanzi_before = i == 0 || IsHanzi((*code)[i - 1]);
    const bool hanzi_after =
        j == n || IsHanzi((*code)[j]) || (IsCommonMark((*code)[j]) && !IsLatinKind(KindOf((*code)[j])));
    if (digit || (hanzi_before && hanzi_after)) {
      for (size_t k = i; k < j; ++k) (*code)[k] = digit_candidate(k);
    }
    i = j;
  }
}

// The first pass: each box's candidate chosen by what the box and its
// neighbours show.
void ChooseCandidates(const std::vector<Box>& boxes, bool vertical, std::vector<char32_t>* code) {
  const size_t n = boxes.size();
  int32_t low = INT32_MAX, high = INT32_MIN;
  bool any_hanzi = false;
  for (size_t i = 0; i < n; ++i) {
    low = std::min(low, vertical ? boxes[i].left : boxes[i].top);
    high = std::max(high, vertical ? boxes[i].right : boxes[i].bottom);
    any_hanzi = any_hanzi || IsHanzi(Best(boxes[i]));
  }
  const int64_t across = static_cast<int64_t>(high) - low;
  const int64_t em = any_hanzi ? across : across * kLatinEmPercent / 100;
  std::vector<bool> narrow(n);
  for (size_t i = 0; i < n; ++i) {
    narrow[i] = (static_cast<int64_t>(boxes[i].right) - boxes[i].left) * 100 < kNarrowPercent * em;
  }
  std::vector<char32_t>& c = *code;
  if (!vertical) ReadNumbers(boxes, narrow, em, code);
  for (size_t i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    if (b.count == 0) continue;
    const bool digit_beside = (i > 0 && IsDigitForm(c[i - 1])) || (i + 1 < n && IsDigitForm(c[i + 1]));
    if (digit_beside && !IsDigitForm(c[i]) && narrow[i]) {
      if (char32_t d = CandidateWithin(b, kDigitReach, IsDigitForm)) c[i] = d;
    }
    const bool letters_around = i > 0 && i + 1 < n && IsLetterForm(c[i - 1]) && IsLetterForm(c[i + 1]);
    if (letters_around && !IsLetterForm(c[i]) && narrow[i]) {
      if (char32_t d = CandidateWithin(b, kDigitReach, IsLetterForm)) c[i] = d;
    }
    // Kana, Greek, Cyrillic and other signs are rare in Chinese text: a hanzi
    // or common mark close behind the best candidate reads instead.
    // In a vertical line the vertical forms of brackets and marks are common.
    const bool vertical_form = vertical && Ordinary(c[i]) != c[i];
    if (!narrow[i] && !IsHanzi(c[i]) && !IsCommonMark(c[i]) && !IsNarrowClass(c[i]) && !vertical_form) {
      if (char32_t d = CandidateWithin(b, kNarrowReach, [](char32_t x) { return IsHanzi(x) || IsCommonMark(x); })) {
        c[i] = d;
      }
    }
    // Upright in a vertical line a digit or letter is narrow and tall; a
    // small hanzi no taller than wide (口 of a Kai) stays a hanzi.
    const bool flat_hanzi = vertical && IsHanzi(c[i]) && b.bottom - b.top <= b.right - b.left;
    if (narrow[i] && !IsNarrowClass(c[i]) && !IsCommonMark(c[i]) && !flat_hanzi) {
      if (char32_t d = CandidateWithin(b, kNarrowReach, IsNarrowClass)) c[i] = d;
    }
    // A full stop after a hanzi or a closing mark is 。 (blur fills its
    // ring), or ，when its ink is clearly taller than wide (the comma's tail);
    // between Latin letters or digits it is a full stop (www.zishi.com).
    const bool after_text = i > 0 && (IsHanzi(c[i - 1]) || IsCommonMark(c[i - 1])) && !IsLatinKind(KindOf(c[i - 1]));
    if ((c[i] == 0xFF0E || c[i] == '.' || c[i] == 0x3002) && after_text && !(i + 1 < n && IsDigitForm(c[i + 1]))) {
      const int64_t w = static_cast<int64_t>(b.right) - b.left, h = static_cast<int64_t>(b.bottom) - b.top;
      c[i] = !vertical && h * 10 >= w * 13 ? 0xFF0C : 0x3002;
    }
    const bool in_latin = i > 0 && i + 1 < n && IsLatinKind(KindOf(c[i - 1])) && IsLatinKind(KindOf(c[i + 1]));
    if (c[i] == 0x3002 && in_latin && FindCandidate(b, 0xFF0E) >= 0) c[i] = 0xFF0E;
    // Quote marks stand high in a horizontal line: one whose ink reaches
    // below the line's middle is a comma or a mark of its kind among the
    // candidates (traditional fonts set ，in the middle of the cell).
    if (!vertical && IsQuote(c[i]) && 2 * static_cast<int64_t>(b.bottom) > static_cast<int64_t>(low) + high) {
      if (char32_t d = CandidateWithin(b, kDigitReach, [](char32_t x) { return x == 0xFF0C || x == 0x3001; })) c[i] = d;
    }
    // A dash between two hanzi is the hanzi 一 when that is a candidate.
    const bool hanzi_around = i > 0 && i + 1 < n && IsHanzi(c[i - 1]) && IsHanzi(c[i + 1]);
    if (IsDashForm(c[i]) && hanzi_around && FindCandidate(b, 0x4E00) >= 0) c[i] = 0x4E00;
    c[i] = ByShape(b, c[i]);
  }
}

}  // namespace

bool IsNarrowClass(char32_t code) {
  return (code >= 0x21 && code <= 0x7E) || (code >= 0xFF01 && code <= 0xFF5E);
}

bool IsCommonMark(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65) || (c >= 0x2010 && c <= 0x2027) ||
         c == 0x00B7 || c == 0x30FB || c == 0x2030 || c == 0x2032 || c == 0x2033 || c == 0x00B0 ||
         c == 0x2116 || c == 0x203B;
}

char32_t HalfWidth(char32_t code) {
  if (code >= 0xFF01 && code <= 0xFF5E) return code - 0xFF01 + 0x21;
  if (code == 0x3000) return 0x20;
  return code;
}

void PutFirst(char32_t code, Box* box) {
  box->count = std::min(9, std::max(0, box->count));
  if (box->count == 0 || code > 0xFFFF) return;
  int k = FindCandidate(*box, code);
  if (k < 0) {
    k = std::min(box->count, 8);
    box->count = std::min(box->count + 1, 9);
    box->codes[k] = static_cast<uint16_t>(code);
    box->distances[k] = box->distances[0];
  }
  const uint16_t moved = box->codes[k];
  const uint8_t distance = box->distances[k];
  for (int j = k; j > 0; --j) {
    box->codes[j] = box->codes[j - 1];
    box->distances[j] = box->distances[j - 1];
  }
  box->codes[0] = moved;
  box->distances[0] = distance;
}

LineMetrics MeasureLine(const std::vector<Box>& given, bool vertical) {
  const std::vector<Box> boxes = Bounded(given);
  LineMetrics m;
  std::vector<int32_t> across, tops, bottoms, x_heights, capitals;
  for (const Box& b : boxes) {
    char32_t c = Best(b);
    int32_t height = b.bottom - b.top;
    if (GroupOf(c) != kNoGroup) continue;
    Kind k = KindOf(c);
    if (k == kHanzi) {
      across.push_back(Across(b, vertical));
      tops.push_back(b.top);
      bottoms.push_back(b.bottom);
    } else if (IsXHeightLetter(c) && !IsCapitalShaped(c)) {
      x_heights.push_back(height);
    } else if (((k == kUpper || k == kDigit) && !IsCapitalShaped(c)) || IsAscenderLetter(c)) {
      capitals.push_back(height);
    }
  }
  m.x_height = Median(x_heights);
  m.cap_height = Median(capitals);
  if (!across.empty()) {
    m.body = Median(across);
    m.top = Median(tops);
    m.bottom = Median(bottoms);
    return m;
  }
  // No hanzi: the body that the Latin letters and digits stand for (capitals
  // are about 0.7 of it, the x-height about 0.45), else the tallest box.
  std::vector<int32_t> estimates;
  for (int32_t h : capitals) estimates.push_back(h * 10 / 7);
  for (int32_t h : x_heights) estimates.push_back(h * 20 / 9);
  m.body = Median(estimates);
  int32_t top = INT32_MAX, bottom = INT32_MIN, tallest = 0;
  for (const Box& b : boxes) {
    top = std::min(top, b.top);
    bottom = std::max(bottom, b.bottom);
    tallest = std::max(tallest, Across(b, vertical));
  }
  if (m.body == 0) {
    // Only lookalikes and signs: the tallest is taken for a capital when it
    // is Latin-like.
    bool latin = false;
    for (const Box& b : boxes) {
      char32_t c = Best(b);
      latin = latin || (GroupOf(c) != kNoGroup || (KindOf(c) != kHanzi && KindOf(c) != kOther));
    }
    m.body = latin ? tallest * 10 / 7 : tallest;
  }
  if (!boxes.empty()) {
    m.top = top;
    m.bottom = bottom;
  }
  return m;
}

std::vector<Char> ReadLine(const std::vector<Box>& given, bool vertical) {
  const std::vector<Box> original = Bounded(given);
  const size_t n = original.size();
  std::vector<Char> out(n);
  if (n == 0) return out;
  // The candidates each box and its neighbours favour go first; the rest
  // decides by the line's measures.
  std::vector<Box> boxes = original;
  {
    std::vector<char32_t> first(n);
    for (size_t i = 0; i < n; ++i) first[i] = Best(boxes[i]);
    ChooseCandidates(boxes, vertical, &first);
    for (size_t i = 0; i < n; ++i) PutFirst(first[i], &boxes[i]);
  }
  const LineMetrics m = MeasureLine(boxes, vertical);
  const int32_t body = std::max<int32_t>(1, m.body);

  // The character each box reads as so far, its kind and its lookalike group.
  std::vector<char32_t> code(n);
  for (size_t i = 0; i < n; ++i) code[i] = Best(boxes[i]);
  auto kind = [&](size_t i) { return KindOf(code[i]); };
  auto group = [&](size_t i) { return GroupOf(code[i]); };
  auto latin_like = [&](size_t i) {
    return IsLatinKind(kind(i)) || kind(i) == kSign || group(i) != kNoGroup;
  };
  auto extent = [&](size_t i) { return Along1(boxes[i], vertical) - Along0(boxes[i], vertical); };
  // Centres along the line, doubled to stay in whole pixels.
  auto centre2 = [&](size_t i) { return Along0(boxes[i], vertical) + Along1(boxes[i], vertical); };
  auto distance = [&](size_t i, size_t j) {
    return std::abs(static_cast<int64_t>(centre2(j)) - centre2(i)) / 2;
  };

  // The pitch of the hanzi: the distance between the centres of two
  // neighbouring hanzi, about a tenth more than the body when unmeasured.
  std::vector<int32_t> hanzi_steps;
  for (size_t i = 1; i < n; ++i) {
    if (!latin_like(i) && !latin_like(i - 1) && kind(i) == kHanzi && kind(i - 1) == kHanzi) {
      hanzi_steps.push_back(static_cast<int32_t>(distance(i - 1, i)));
    }
  }
  const int32_t hanzi_pitch = hanzi_steps.empty() ? body * 11 / 10 : Median(hanzi_steps);
  // What a full-width glyph's pitch is measured against: the hanzi pitch when
  // two steps between hanzi show it (broken or merged boxes then weigh
  // little), else a tenth more than the body.
  const int64_t full_pitch = hanzi_steps.size() >= 2 ? hanzi_pitch : body * 11 / 10;

  // Runs of Latin-like boxes (letters, digits, signs, lookalikes).  A run is
  // set half-width or full-width as a whole, by the pitch of its boxes; a run
  // of one box by the room it takes between its neighbours.
  std::vector<size_t> run_of(n, SIZE_MAX);
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < n;) {
    if (!latin_like(i)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && latin_like(j)) ++j;
    for (size_t k = i; k < j; ++k) run_of[k] = runs.size();
    runs.push_back({i, j});
    i = j;
  }
  std::vector<bool> half(n, false);
  std::vector<int32_t> pitch(n, hanzi_pitch);
  for (const auto& run : runs) {
    int64_t p = 0;
    if (run.second - run.first > 1) {
      // Steps between letters and digits; a sign's ink sits anywhere in its
      // cell (a comma of a vertical line in its top corner), so steps to
      // signs count only in a run of no two letters or digits side by side.
      std::vector<int32_t> steps, all_steps;
      for (size_t k = run.first + 1; k < run.second; ++k) {
        all_steps.push_back(static_cast<int32_t>(distance(k - 1, k)));
        if (kind(k - 1) != kSign && kind(k) != kSign) steps.push_back(all_steps.back());
      }
      if (steps.empty()) steps = all_steps;
      // The lower middle: a box merged from two characters only widens steps.
      std::sort(steps.begin(), steps.end());
      p = steps[(steps.size() - 1) / 2];
    } else {
      size_t i = run.first;
      p = INT64_MAX;
      // The neighbour takes its ink and its bearings (what the hanzi pitch
      // leaves beyond the body); the box takes twice what remains of the
      // distance between their centres.  A neighbour merged from two
      // characters is wider and leaves the box its true room.
      const int64_t bearing = std::max<int64_t>(0, static_cast<int64_t>(hanzi_pitch) - body);
      if (i > 0) p = std::min<int64_t>(p, 2 * distance(i - 1, i) - extent(i - 1) - bearing);
      if (i + 1 < n) p = std::min<int64_t>(p, 2 * distance(i, i + 1) - extent(i + 1) - bearing);
      if (p == INT64_MAX) p = extent(i) * 8 / 5;  // alone in the line: by its ink
    }
    bool is_half = p * 100 < full_pitch * 73;
    for (size_t k = run.first; k < run.second; ++k) {
      half[k] = is_half;
      pitch[k] = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(p, INT32_MAX)));
    }
  }

  // Spaces: a gap wider than the room the two boxes leave in their cells by
  // more than a quarter of the body, with a Latin letter or digit on one
  // side and no Chinese punctuation on either (Chinese text has no spaces).
  for (size_t i = 1; i < n; ++i) {
    auto letter = [&](size_t k) { return IsLatinKind(kind(k)) || group(k) != kNoGroup; };
    auto spaced = [&](size_t k) { return latin_like(k) || kind(k) == kHanzi; };
    if ((!letter(i) && !letter(i - 1)) || !spaced(i) || !spaced(i - 1)) continue;
    int64_t gap = static_cast<int64_t>(Along0(boxes[i], vertical)) - Along1(boxes[i - 1], vertical);
    int64_t room = 0;
    for (size_t k : {i - 1, i}) {
      if (latin_like(k) && !half[k]) room += std::max<int64_t>(0, pitch[k] - extent(k)) / 2;
    }
    out[i].space_before = (gap - room) * 100 > full_pitch * 25;
  }

  // Words: the runs cut at their spaces.  Lookalikes and signs are decided
  // within their word.
  std::vector<std::pair<size_t, size_t>> words;
  std::vector<size_t> word_of(n, SIZE_MAX);
  for (const auto& run : runs) {
    size_t first = run.first;
    for (size_t k = run.first + 1; k <= run.second; ++k) {
      if (k == run.second || out[k].space_before) {
        for (size_t w = first; w < k; ++w) word_of[w] = words.size();
        words.push_back({first, k});
        first = k;
      }
    }
  }

  // The small letters drawn like their capitals, by their height: at or
  // below the middle between the x-height and the capital height.
  // With neither measured, the limit is two thirds of the body: beside the
  // ink of hanzi capitals stand about 0.8 of it and the x-height about 0.55
  // (0.6 in a Kai of a wide x-height, whose small w was taken for W).
  int32_t cap = m.cap_height;
  if (cap == 0) cap = m.x_height > 0 ? m.x_height * 29 / 20 : body * 7 / 10;
  const int32_t x_height = m.x_height > 0 ? m.x_height : cap * 2 / 3;
  const int32_t small_limit = m.cap_height == 0 && m.x_height == 0 ? body * 2 / 3 : (cap + x_height) / 2;
  auto is_small = [&](size_t i) { return boxes[i].bottom - boxes[i].top <= small_limit; };
  for (size_t i = 0; i < n; ++i) {
    if (IsCapitalShaped(code[i]) && group(i) == kNoGroup && is_small(i)) {
      code[i] = code[i] + 0x20;  // the full-width small letter
    }
  }

  // Lookalikes by their neighbours in the word: the nearest boxes on either
  // side that are no lookalike and no sign.
  auto context = [&](size_t i, int dir) {
    const auto& word = words[word_of[i]];
    for (size_t k = i;;) {
      if (dir < 0 ? k == word.first : k + 1 == word.second) return kOther;
      k = dir < 0 ? k - 1 : k + 1;
      if (group(k) == kNoGroup && kind(k) != kSign) return kind(k);
    }
  };
  // Between hanzi, or between a hanzi and an end of the line.
  auto among_hanzi = [&](size_t i) {
    bool left = i == 0 || kind(i - 1) == kHanzi, right = i + 1 == n || kind(i + 1) == kHanzi;
    return left && right && n > 1;
  };
  auto hanzi_numeral_beside = [&](size_t i) {
    return (i > 0 && IsHanziNumeral(code[i - 1])) || (i + 1 < n && IsHanziNumeral(code[i + 1]));
  };
  std::vector<char32_t> decided = code;
  for (size_t i = 0; i < n; ++i) {
    Group g = group(i);
    if (g == kNoGroup) continue;
    Kind left = context(i, -1), right = context(i, 1);
    bool digits = left == kDigit || right == kDigit;
    // A bar before capitals may be a digit of a unit (1TB) as well as a
    // capital (IT): there the recogniser's reading stands.
    bool lower = left == kLower || right == kLower;
    bool upper = left == kUpper || (right == kUpper && !(g == kBar && KindOf(code[i]) == kDigit));
    const auto& word = words[word_of[i]];
    size_t length = word.second - word.first;
    bool only_lookalikes = true;
    for (size_t k = word.first; k < word.second; ++k) {
      only_lookalikes = only_lookalikes && (group(k) == kBar || group(k) == kRing);
    }
    // A word of bars and rings alone is a number ("100", "12月1日"): a
    // Latin l, I or O seldom stands alone in Chinese text.
    bool number = !digits && !lower && !upper && only_lookalikes;
    char32_t c = code[i];
    switch (g) {
      case kBar:
        if (digits || number) c = 0xFF11;
        else if (lower) c = 0xFF4C;
        else if (upper && left != kUpper && ReadsCloserAs(boxes[i], 0xFF11, 0xFF29)) c = 0xFF11;
        else if (upper) c = 0xFF29;
        break;
      case kRing:
        if (!half[i] && length == 1 && hanzi_numeral_beside(i)) c = 0x3007;
        else if (digits || number) c = 0xFF10;
        else if (m.x_height > 0 && (lower || upper)) c = is_small(i) ? 0xFF4F : 0xFF2F;  // by height
        else if (lower || (!upper && is_small(i))) c = 0xFF4F;
        else if (upper) c = 0xFF2F;
        break;
      case kDash:
        if (digits || lower || upper) c = 0xFF0D;
        else if (length == 1 && !half[i] && FindCandidate(boxes[i], 0x4E00) >= 0 && among_hanzi(i)) {
          c = 0x4E00;
        }
        break;
      case kPlus:
        if (digits || lower || upper || length > 1) c = 0xFF0B;
        break;
      default:
        break;
    }
    decided[i] = c;
  }
  code = decided;

  // Half-width runs come out as ASCII.  A sign does only when its word holds
  // a Latin letter or digit (a comma after a hanzi is the full-width comma;
  // "3.5" and "C++" are ASCII); the sentence marks (， ： ； ？ ！) only
  // when Latin text goes on after them (a space or a letter follows), since
  // Chinese text closes a number or a Latin word with the full-width mark.
  auto sentence_mark = [](char32_t c) {
    return c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0xFF1F || c == 0xFF01;
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t c = code[i];
    if (half[i] && c >= 0xFF01 && c <= 0xFF5E) {
      bool ascii = IsLatinKind(KindOf(c));
      const auto& word = words[word_of[i]];
      for (size_t k = word.first; k < word.second && !ascii; ++k) ascii = IsLatinKind(KindOf(code[k]));
      if (ascii && sentence_mark(c)) {
        ascii = i + 1 < n && (out[i + 1].space_before || IsLatinKind(KindOf(code[i + 1])));
      }
      if (ascii) c = HalfWidth(c);
    }
    out[i].code = boxes[i].count > 0 ? Ordinary(c) : 0xFFFD;
    int k = FindCandidate(original[i], c);
    if (k < 0) k = FindCandidate(original[i], FullWidth(c));
    if (k < 0 && HalfWidth(c) >= 'a' && HalfWidth(c) <= 'z') {
      // A small letter given back from its capital keeps that candidate.
      k = FindCandidate(original[i], FullWidth(HalfWidth(c) - 0x20));
    }
    out[i].candidate = k;
  }
  return out;
}

std::string LineText(const std::vector<Char>& chars) {
  std::string s;
  for (const Char& c : chars) {
    if (c.space_before) s += ' ';
    s += Utf8(c.code);
  }
  return s;
}

namespace {

// The compatibility decomposition of the characters of printed Chinese text
// that have one besides the full-width forms: vertical presentation forms,
// leaders, unit squares, circled, parenthesised and dotted numbers, Roman
// numerals.  Empty for every other code.
const char* CompatibilityOf(char32_t c) {
  struct Entry {
    char32_t code;
    const char* text;
  };
  static const Entry kTable[] = {
      {0x2025, ".."}, {0x2026, "..."}, {0x2103, "\xC2\xB0" "C"}, {0x2109, "\xC2\xB0" "F"},
      {0x3391, "kHz"}, {0x338E, "mg"}, {0x338F, "kg"}, {0x339C, "mm"}, {0x339D, "cm"},
      {0x339E, "km"}, {0x33A1, "m2"}, {0x33C4, "cc"}, {0x33CE, "KM"}, {0x33D1, "ln"},
      {0x33D2, "log"}, {0x33D5, "mil"}, {0xFE10, ","}, {0xFE11, "\xE3\x80\x81"},
      {0xFE12, "\xE3\x80\x82"}, {0xFE13, ":"}, {0xFE14, ";"}, {0xFE15, "!"}, {0xFE16, "?"},
      {0xFE17, "\xE3\x80\x96"}, {0xFE18, "\xE3\x80\x97"}, {0xFE19, "..."}, {0xFE30, ".."},
      {0xFE31, "\xE2\x80\x94"}, {0xFE32, "\xE2\x80\x93"}, {0xFE33, "_"}, {0xFE34, "_"},
      {0xFE35, "("}, {0xFE36, ")"}, {0xFE37, "{"}, {0xFE38, "}"},
      {0xFE39, "\xE3\x80\x94"}, {0xFE3A, "\xE3\x80\x95"}, {0xFE3B, "\xE3\x80\x90"},
      {0xFE3C, "\xE3\x80\x91"}, {0xFE3D, "\xE3\x80\x8A"}, {0xFE3E, "\xE3\x80\x8B"},
      {0xFE3F, "\xE3\x80\x88"}, {0xFE40, "\xE3\x80\x89"}, {0xFE41, "\xE3\x80\x8C"},
      {0xFE42, "\xE3\x80\x8D"}, {0xFE43, "\xE3\x80\x8E"}, {0xFE44, "\xE3\x80\x8F"},
      {0xFE47, "["}, {0xFE48, "]"}};
  for (const Entry& e : kTable) {
    if (e.code == c) return e.text;
  }
  return "";
}

void AppendFolded(char32_t c, std::u32string* out) {
  static const char* const kRoman[] = {"I",   "II", "III", "IV", "V", "VI", "VII", "VIII",
                                       "IX",  "X",  "XI",  "XII", "L", "C", "D",   "M"};
  std::string expansion;
  if (c >= 0x2460 && c <= 0x2473) {         // circled 1..20
    expansion = std::to_string(c - 0x2460 + 1);
  } else if (c >= 0x2474 && c <= 0x2487) {  // parenthesised 1..20
    expansion = "(" + std::to_string(c - 0x2474 + 1) + ")";
  } else if (c >= 0x2488 && c <= 0x249B) {  // 1. .. 20.
    expansion = std::to_string(c - 0x2488 + 1) + ".";
  } else if (c >= 0x2160 && c <= 0x216F) {  // Roman capitals
    expansion = kRoman[c - 0x2160];
  } else if (c >= 0x2170 && c <= 0x217F) {  // Roman small
    expansion = kRoman[c - 0x2170];
    for (char& ch : expansion) ch = static_cast<char>(ch - 'A' + 'a');
  } else {
    expansion = CompatibilityOf(c);
  }
  if (expansion.empty()) {
    out->push_back(HalfWidth(c));
    return;
  }
  // The expansions are ASCII or single three-byte characters.
  for (size_t i = 0; i < expansion.size();) {
    unsigned char b = static_cast<unsigned char>(expansion[i]);
    if (b < 0x80) {
      out->push_back(b);
      i += 1;
    } else if (b < 0xE0) {
      out->push_back((b & 0x1F) << 6 | (expansion[i + 1] & 0x3F));
      i += 2;
    } else {
      out->push_back((b & 0x0F) << 12 | (expansion[i + 1] & 0x3F) << 6 | (expansion[i + 2] & 0x3F));
      i += 3;
    }
  }
}

bool IsSpace(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::u32string FoldForComparison(const std::u32string& text) {
  std::u32string folded;
  folded.reserve(text.size());
  for (char32_t c : text) AppendFolded(c, &folded);
  std::u32string out;
  out.reserve(folded.size());
  for (char32_t c : folded) {
    if (!IsSpace(c)) out.push_back(c);
  }
  return out;
}

size_t EditDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += "\xEF\xBF\xBD";
  }
  return s;
}

}  // namespace text
}  // namespace zishi
