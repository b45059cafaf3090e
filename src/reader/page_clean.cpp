// The page cleaning step of the reader.
#include "reader/page_clean.h"

namespace zishi_read {

void CleanPage(BitImage* page) { (void)page; }

}  // namespace zishi_read
