// The page cleaning step of the reader: the cleaning stage over the packed
// rows of the thresholded page.
#include "reader/page_clean.h"

#include "clean/clean.h"

namespace zishi_read {

bool CleanPage(BitImage* page) {
  if (page->width == 0 || page->height == 0) return false;
  zishi_clean::InkBitmap ink;
  ink.width = page->width;
  ink.height = page->height;
  ink.stride = page->stride;
  ink.bits = page->bits.data();
  zishi_clean::CleanReport report;
  if (!zishi_clean::CleanPageBitmap(&ink, zishi_clean::CleanOptions(), &report)) return false;
  return report.specks > 0 || report.noise_pixels > 0 || report.pinhole_pixels > 0;
}

}  // namespace zishi_read
