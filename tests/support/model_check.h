// Checks on a zishi::ModelState shared by the tests of several folders.
#ifndef ZISHI_TESTS_SUPPORT_MODEL_CHECK_H
#define ZISHI_TESTS_SUPPORT_MODEL_CHECK_H

#include <string>

#include "model/model.h"

namespace zishi_test {

// Names of the state's table pointers that are not null (empty: none held).
std::string HeldTables(const zishi::ModelState& state);

// Open file descriptors of this process, or -1 where that cannot be told.
int OpenFileCount();

}  // namespace zishi_test

#endif  // ZISHI_TESTS_SUPPORT_MODEL_CHECK_H
