// The readings of a cleaned box: the cleaning's copies and the choice.
#include "clean/readings.h"

#include <cstddef>
#include <new>

namespace zishi_clean {

bool CleanForReading(InkBitmap* image, int32_t top, int32_t bottom, int32_t left, int32_t right,
                     std::vector<uint8_t>* as_came) {
  as_came->clear();
  if (image->bits == nullptr || image->height <= 0 || image->stride <= 0) return false;
  const size_t bytes = static_cast<size_t>(image->stride) * static_cast<size_t>(image->height);
  try {
    as_came->assign(image->bits, image->bits + bytes);
  } catch (const std::bad_alloc&) {
    // Without the copy the box is not cleaned: it is read as it came.
    as_came->clear();
    return false;
  }
  CleanReport report;
  CleanGlyphBox(image, top, bottom, left, right, CleanOptions(), &report);
  if (!Changed(report)) as_came->clear();
  return !as_came->empty();
}

Reading ReadCleanedBox(const InkView& cleaned, const std::vector<uint8_t>& as_came, int32_t top, int32_t bottom,
                       int32_t left, int32_t right, const ReadBitmap& read, const KeepReading& keep,
                       BoxReadings* readings) {
  BoxReadings local;
  BoxReadings& r = readings != nullptr ? *readings : local;
  r = BoxReadings();
  Reading kept = read(cleaned, kReadCleaned);
  keep();
  r.made = 1;
  r.kept = kReadCleaned;
  if (as_came.empty()) return kept;
  bool any_first = kept.read;
  uint16_t first = kept.first;
  Reading made[3];
  made[0] = kept;
  auto consider = [&](const Reading& later, ReadingWay way) {
    made[r.made] = later;
    ++r.made;
    if (later.read) {
      if (any_first && later.first != first) r.agree = false;
      if (!any_first) first = later.first;
      any_first = true;
    }
    if (ReplacesKept(later, kept)) {
      kept = later;
      keep();
      r.kept = way;
    }
  };
  InkView came = cleaned;
  came.bits = as_came.data();
  consider(read(came, kReadAsCame), kReadAsCame);
  std::vector<uint8_t> close;
  bool have_close = true;
  try {
    close = as_came;
  } catch (const std::bad_alloc&) {
    have_close = false;
  }
  if (have_close) {
    InkBitmap closer{cleaned.width, cleaned.height, cleaned.stride, close.data()};
    CleanReport report;
    CleanGlyphBox(&closer, top, bottom, left, right, CloseCleaning(), &report);
    if (Changed(report)) {
      InkView view = cleaned;
      view.bits = close.data();
      consider(read(view, kReadCloser), kReadCloser);
    }
  }
  for (int32_t i = 0; i < r.made; ++i) {
    if (i != r.kept && made[i].read && made[i].flagged && kept.read && made[i].first != kept.first) {
      r.contradicted = true;
    }
  }
  return kept;
}

}  // namespace zishi_clean
