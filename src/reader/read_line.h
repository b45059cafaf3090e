// Reading one line: its parts grouped into characters by recognition, each
// character's text chosen.
#ifndef ZISHI_READER_READ_LINE_H
#define ZISHI_READER_READ_LINE_H

#include <vector>

#include "api/recognize.h"
#include "binarise/binarise.h"
#include "model/model.h"
#include "reader/records.h"
#include "zishi/reader.h"

namespace zishi_read {

// One character of a line: the record the page holds (box in the line's
// coordinates until the page places it), and where it runs along the line.
struct LineChar {
  ZishiChar ch;
  int along_start = 0, along_end = 0;  // its ink along the line
};

struct LineReading {
  std::vector<LineChar> chars;
  double pitch = 0;
};

// Weights of the cut.  A group of parts costs its best distance / 255, plus
// kShapeWeight times the misfit of its length to what its best candidate
// needs (a hanzi: (length / pitch - 1)^2; a narrow glyph: the excess over
// kNarrowLength pitches, squared; other marks: the excess over one pitch),
// plus kGroupCost so that a character is not cut into pieces that each look
// like something.  A part that is a small low mark (a comma or full stop) of
// a horizontal line, or a small mark off the middle of a vertical one, stands
// alone.
constexpr double kShapeWeight = 1.0;
constexpr double kNarrowLength = 0.8;
constexpr double kGroupCost = 0.1;

// A hanzi fills most of the line across: one whose ink covers less than
// kHanziCross of the body costs kLowHanziWeight per body missing.  A symbol
// that is neither a hanzi, a narrow glyph nor common punctuation costs
// kRareCost.
constexpr double kHanziCross = 0.7;
constexpr double kLowHanziWeight = 2.0;
constexpr double kRareCost = 0.6;

// A Latin letter or digit made of parts apart by white costs kApartCost (few
// are); distances weigh kDistanceWeight.
constexpr double kApartCost = 0.5;
constexpr double kVerticalMark = 0.3;
// Unless it lies within kDotGap pitches under a part no wider than
// kMarkAbove of the line (the dot of ？ ！ ；).
constexpr double kDotGap = 0.2;
constexpr double kMarkAbove = 0.6;
// A low mark of a horizontal line is followed by at least kMarkGap pitches
// of white; one that comes within kMarkGap after the part before it joins
// that part when the two read well (below) as a Latin letter (a stroke the
// thresholds broke: the foot of an L).
constexpr double kMarkGap = 0.15;

// Specks of dust: parts of at most kSpeck of the line's body both ways that
// are no punctuation closely after a character (kSpeckReach pitches).
constexpr double kSpeck = 0.16;
constexpr double kMinMark = 0.1;

// A hanzi made of parts of which two or more read well, alone, as letters or
// digits of distinct shapes costs kGlyphPartsCost.  A part reads well within
// kGlyphPartDistance, or in degraded print within kWellReadMargin (below) of
// the line's median.
constexpr int kGlyphPartDistance = 150;
constexpr double kGlyphPartsCost = 0.5;

// A group of several parts whose best distance is kPoorDistance or more
// costs kPoorMergeCost.
constexpr int kPoorDistance = 240;
constexpr double kPoorMergeCost = 0.3;
// Such a group costs kSwallowCost more when one of its parts reads well
// alone as a letter or digit of a distinct shape.
constexpr double kSwallowCost = 1.0;
// In print that every character reads far from (a blurred scan, a
// photograph), a part reads well within kWellReadMargin of the median best
// distance of the line's parts, when that is above kGlyphPartDistance.
constexpr int kWellReadMargin = 25;
constexpr double kPoorMarkCost = 0.6;
constexpr double kSpeckReach = 0.35;
// A box of a speck's size within kSpeckReach pitches of a full-width full
// stop or comma of a horizontal line at least kSpeckBesideMark times its size
// both ways is dust beside the mark.
constexpr double kSpeckBesideMark = 1.5;
// In a vertical line a speck is a mark only in an empty cell (kEmptyCell
// pitches of white between its neighbours) or as a piece of a character or
// mark: within kPieceGap pitches of a part whose middle across is within
// kPieceAlign of the line's width of its own.
constexpr double kPieceGap = 0.3;
// A single part of a vertical line read as a flat dash (not 一) costs
// kFlatDashCost.
constexpr double kFlatDashCost = 0.3;
// No character of a vertical line has more than kInnerGap pitches of white
// between two of its parts.
constexpr double kInnerGap = 0.65;
constexpr double kLastCellReach = 0.8;
constexpr double kPieceAlign = 0.08;
constexpr double kDistanceWeight = 1.0;

// A character of the cut that reads kFarDistance or farther from its best
// class (strokes that the threshold joined or broke) is thresholded again
// from the grey levels, kRethresholdStep levels darker and lighter than its
// local threshold, and read from the ink that reads at least
// kRethresholdGain nearer.  Only the line's own ink thins, and only pixels
// touching it are added.  The cut itself is decided on the line's bits: ink
// grown across the gap between two letters reads as one wider glyph (IT as
// H), which must not make the two one character.
constexpr int kFarDistance = 200;
constexpr int kRethresholdStep = 12;
constexpr int kRethresholdGain = 4;

// The margins from their thresholds of the page's pixels, and where the
// line's bitmap lies on the page.
struct LineGrey {
  const ThresholdMargin* margin = nullptr;
  int left = 0, top = 0;
};

// The class constants of a trained model average its score offset, which
// moves every distance the library reports by as much; the first flag's
// calibration chooses it.  The cut's limits (kGlyphPartDistance,
// kPoorDistance, kFarDistance and the distance's weight) hold for models
// whose constants average kScaleConstantSc (simplified kinds) or
// kScaleConstantTc (traditional kinds), and the reader compares every
// distance less the difference of the model's mean constant from those
// (DistanceShift), so that another calibration cuts lines alike.  The
// reported distances stay the library's, and saturated ones (254) count as
// farther than any.  A difference beyond kMaxDistanceShift (a model of
// another scale) leaves the distances as they are.
constexpr double kScaleConstantSc = 60.0;
constexpr double kScaleConstantTc = 96.0;
constexpr double kMaxDistanceShift = 128.0;

// The whole distances to take from the model's distances for kind.
int DistanceShift(const zishi::Model* model, int32_t kind);

// Reads a line drawn alone into a bitmap.  kind and vertical set the
// requests; shift is DistanceShift(model, kind), taken once for all the lines
// read over one model (it walks every class's constant); chars come in
// reading order, boxes in the bitmap's coordinates.  With grey, boxes that
// read far from every class are thresholded again.
void ReadLineImage(const zishi::Model* model, zishi::RecogWork* work, int32_t kind, int shift,
                   const BitImage& line, bool vertical, LineReading* out, const LineGrey* grey = nullptr);

}  // namespace zishi_read

#endif  // ZISHI_READER_READ_LINE_H
