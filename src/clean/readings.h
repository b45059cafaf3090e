// The readings of a cleaned box.  A box the cleaning changed is read three
// ways: cleaned, as it came, and cleaned closer to the strokes
// (CloseCleaning); a box from which the cleaning took salt and pepper also
// cleaned with its edges smoothed (SmoothGlyphBox: the grains and pits that
// the noise leaves on the strokes).  The reading nearest to its class is
// kept.  What the cleaning took for specks may have been pieces of the
// strokes (broken off by blur and a fixed threshold, by print and scan, or
// thin print falling apart), and a glyph without them lies farther from
// every class than with them; dust left beside the strokes moves a glyph
// farther off, as dust anywhere does.  A box the cleaning did not change is
// read once.
//
// The recogniser is the caller's: these functions only clean, hand the
// bitmaps to it and choose.
#ifndef ZISHI_CLEAN_READINGS_H
#define ZISHI_CLEAN_READINGS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "clean/clean.h"

namespace zishi_clean {

// A bitmap as the recogniser reads it (packed as InkBitmap, not written).
struct InkView {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  const uint8_t* bits = nullptr;
};

// What one reading gave, as far as the choice among readings needs it.
struct Reading {
  bool read = false;      // the recogniser gave candidates
  uint16_t first = 0;     // the first candidate
  int32_t distance = 0;   // its distance
  bool flagged = false;   // the recogniser's first flag: the first candidate stands clearly apart
};

// The ways a box is read, in the order they are read.
enum ReadingWay : int32_t { kReadCleaned = 0, kReadAsCame = 1, kReadCloser = 2, kReadSmoothed = 3 };
constexpr int32_t kReadingWays = 4;

struct BoxReadings {
  int32_t made = 0;       // readings made
  int32_t kept = -1;      // the way of the reading kept (a ReadingWay)
  bool agree = true;      // every reading that read gave the same first candidate
  // Another reading flagged a first candidate other than the kept one's: the
  // readings contradict each other, and the kept reading's flag is not to
  // be trusted (ClearsFirstFlag).
  bool contradicted = false;
  // The cleaning took no salt and pepper and at most one speck, and the box
  // as it came reads another class than the kept reading: whether that one
  // speck was dust or the glyph's own (the full stop of a numbered item, a
  // dot that blur or a threshold broke off), it decided the class.
  bool one_speck_decides = false;
};

// Whether the kept reading of a box loses its first flag: when another of
// its readings was as sure of another class, or one speck decided the
// class.  (A box read once keeps its flag.)
inline bool ClearsFirstFlag(const BoxReadings& readings) {
  return readings.contradicted || readings.one_speck_decides;
}

// Cleans the box rows top..bottom-1, columns left..right-1 of the bitmap in
// place (CleanGlyphBox with the default options) and keeps the bitmap's bits
// as they came in as_came when the cleaning changed the box; as_came is left
// empty when it did not (or the box cannot be cleaned).  True when the box
// changed; cleaning (may be null) gets the cleaning's report.
bool CleanForReading(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                     std::vector<uint8_t>* as_came, CleanReport* cleaning);

// read: reads the given bitmap (of the geometry of the cleaned one, over the
// same box) and says what it gave.  keep: the reading read just made becomes
// the one kept (the first is always kept, even when it read nothing, so
// that its failure is what is reported when no reading reads).
using ReadBitmap = std::function<Reading(const InkView& bitmap, ReadingWay way)>;
using KeepReading = std::function<void()>;

// Whether a later reading replaces the one kept so far: when it lies
// strictly nearer to its class, or the one so far read nothing.
inline bool ReplacesKept(const Reading& later, const Reading& kept) {
  return later.read && (!kept.read || later.distance < kept.distance);
}

// Reads the cleaned bitmap, and when as_came holds the bits before the
// cleaning (CleanForReading; empty for a box the cleaning left alone, which
// is read once), the box as it came and cleaned closer too, and when the
// cleaning (CleanForReading's report) took out salt and pepper, smoothed;
// each of the last two only when it differs from the box it was made from.
// The nearest is kept.  Returns the reading kept; readings (may be null)
// tells which and how many, and whether the kept one's flag stands.  The
// copies of the closer and the smoothed box are the only memory taken; a
// reading whose copy cannot be had is left out.
Reading ReadCleanedBox(const InkView& cleaned, const std::vector<uint8_t>& as_came, const CleanReport& cleaning,
                       int32_t top, int32_t bottom, int32_t left, int32_t right, const ReadBitmap& read,
                       const KeepReading& keep, BoxReadings* readings);

}  // namespace zishi_clean

#endif  // ZISHI_CLEAN_READINGS_H
