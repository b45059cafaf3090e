// The readings of a cleaned box: the cleaning's copies and the choice.
#include "clean/readings.h"

#include <cstddef>
#include <new>

namespace zishi_clean {

bool CleanForReading(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                     std::vector<uint8_t>* as_came, CleanReport* cleaning) {
  as_came->clear();
  CleanReport local;
  CleanReport& report = cleaning != nullptr ? *cleaning : local;
  report = CleanReport();
  if (image->bits == nullptr || image->height <= 0 || image->stride <= 0) return false;
  // The copy covers the whole bitmap, not just the box, so it shares the cleaned bitmap's stride
  // and the same box coordinates address both. Widening before the multiplication keeps a large
  // stride times height from overflowing int32_t.
  const size_t bytes = static_cast<size_t>(image->stride) * static_cast<size_t>(image->height);
  try {
    as_came->assign(image->bits, image->bits + bytes);
  } catch (const std::bad_alloc&) {
    // Without the copy the box is not cleaned: it is read as it came.
    as_came->clear();
    return false;
  }
  CleanGlyphBox(image, top, bottom, left, right, CleanOptions(), &report);
  // An empty as_came is the signal that makes ReadCleanedBox stop after one reading.
  if (!Changed(report)) as_came->clear();
  return !as_came->empty();
}

Reading ReadCleanedBox(const InkView& cleaned, const std::vector<uint8_t>& as_came, const CleanReport& cleaning,
                       int32_t top, int32_t bottom, int32_t left, int32_t right, const ReadBitmap& read,
                       const KeepReading& keep, BoxReadings* readings) {
  BoxReadings local;
  BoxReadings& r = readings != nullptr ? *readings : local;
  r = BoxReadings();
  Reading kept = read(cleaned, kReadCleaned);
  // keep() takes no argument and refers to the reading just made, so it must run before the next
  // call to read.
  keep();
  r.made = 1;
  r.kept = kReadCleaned;
  if (as_came.empty()) return kept;
  bool any_first = kept.read;
  uint16_t first = kept.first;
  Reading made[kReadingWays];
  made[0] = kept;
  // This differs from r.kept when a way is skipped: without a closer reading, the smoothed one has
  // way 3 but sits at index 2.
  int32_t kept_index = 0;  // the kept reading's place in made
  auto consider = [&](const Reading& later, ReadingWay way) {
    made[r.made] = later;
    ++r.made;
    if (later.read) {
      if (any_first && later.first != first) r.agree = false;
      if (!any_first) first = later.first;
      any_first = true;
    }
    // Distances 50, 40, 40 keep the second reading, since a tie does not replace it.
    if (ReplacesKept(later, kept)) {
      kept = later;
      keep();
      r.kept = way;
      kept_index = r.made - 1;
    }
  };
  InkView came = cleaned;
  came.bits = as_came.data();
  consider(read(came, kReadAsCame), kReadAsCame);
  std::vector<uint8_t> copy;
  auto read_copy = [&](ReadingWay way, const uint8_t* from, const std::function<bool(InkBitmap*)>& change) {
    try {
      // The length comes from as_came even when from is cleaned.bits, so cleaned must span at
      // least that many bytes.
      copy.assign(from, from + as_came.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    InkBitmap bits{cleaned.width, cleaned.height, cleaned.stride, copy.data()};
    // An unchanged copy would only repeat an earlier reading, so it is not counted in made.
    if (!change(&bits)) return;
    InkView view = cleaned;
    view.bits = copy.data();
    consider(read(view, way), way);
  };
  read_copy(kReadCloser, as_came.data(), [&](InkBitmap* bits) {
    CleanReport report;
    CleanGlyphBox(bits, top, bottom, left, right, CloseCleaning(), &report);
    return Changed(report);
  });
  if (cleaning.noise_found) {
    read_copy(kReadSmoothed, cleaned.bits,
              [&](InkBitmap* bits) { return SmoothGlyphBox(bits, top, bottom, left, right) > 0; });
  }
  // made[1] is the reading as it came.
  r.one_speck_decides = !cleaning.noise_found && cleaning.specks <= 1 && made[1].read && kept.read &&
                        kept_index != 1 && made[1].first != kept.first;
  // This waits until all readings are in, because a later one can still replace the kept reading.
  for (int32_t i = 0; i < r.made; ++i) {
    if (i != kept_index && made[i].read && made[i].flagged && kept.read && made[i].first != kept.first) {
      r.contradicted = true;
    }
  }
  return kept;
}

}  // namespace zishi_clean
