// The model sets of the identity and golden-hash checks, written by the test
// model writer: the same files from the native test and from the 32-bit
// producer, so each build can run the stream on its own.
#ifndef ZISHI_TESTS_IDENTITY_IDENTITY_MODELS_H
#define ZISHI_TESTS_IDENTITY_IDENTITY_MODELS_H

#include <string>

#include "identity_cases.h"

namespace identity {

// Writes the model set of every configuration below models_root (which must
// exist).  The set is made in two passes: random base models first, then
// class means, user and extension templates moved near the reduced vectors
// that the base models give the stream's glyphs (known from a run through
// api), so that model, user and extension candidates compete at every
// position.  False when a file cannot be written.
bool WriteModelSets(const Api& api, const std::string& models_root);

}  // namespace identity

#endif  // ZISHI_TESTS_IDENTITY_IDENTITY_MODELS_H
