// The page cleaning step of the reader.
#include "reader/page_clean.h"

namespace zishi_read {

bool CleanPage(BitImage* page) {
  (void)page;
  return false;
}

}  // namespace zishi_read
