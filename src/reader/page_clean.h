// Noise removal of a thresholded page before its layout is found.
#ifndef ZISHI_READER_PAGE_CLEAN_H
#define ZISHI_READER_PAGE_CLEAN_H

#include "reader/records.h"

namespace zishi_read {

// Removes specks and other noise from the page's ink in place.  The layout
// already leaves out specks of a few pixels and parts far from any line; this
// is where a cleaning stage over the packed rows plugs in.
// True when it changed the page.
bool CleanPage(BitImage* page);

}  // namespace zishi_read

#endif  // ZISHI_READER_PAGE_CLEAN_H
