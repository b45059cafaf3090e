// Noise removal of a thresholded page before its layout is found.
#ifndef ZISHI_READER_PAGE_CLEAN_H
#define ZISHI_READER_PAGE_CLEAN_H

#include "reader/records.h"

namespace zishi_read {

// Removes specks that stand apart from the writing, fills pinholes in
// strokes and takes off salt-and-pepper noise, in place, with the cleaning
// stage's defaults.  True when it changed the page.
bool CleanPage(BitImage* page);

}  // namespace zishi_read

#endif  // ZISHI_READER_PAGE_CLEAN_H
