// Recognition of boxes of binarised images over one shared model, one set of
// per-recognition tables per worker thread, results in input order.
#ifndef ZISHI_TOOLS_ZISHI_RECOGNIZER_H
#define ZISHI_TOOLS_ZISHI_RECOGNIZER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/recognize.h"
#include "image_io.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi_cli {

// What one recognition gave.  rc is a library result code; failures found
// before the library is called use the library's codes too (RC_NO_FILE for an
// image that cannot be opened, RC_BAD_FILE for one that cannot be read,
// RC_BAD_ARG for a box outside the image).
struct CharOutcome {
  int32_t rc = RC_OK;
  std::string error;
  RecogResult result;
  float reduced[zishi::kReducedDim];
  std::unique_ptr<zishi::RecogTrace> trace;  // when a trace was asked for
};

// Recognises the box of the bitmap with extents of the box's height and
// width; fills outcome (reduced vector, and the trace when want_trace).
void RecognizeBox(const zishi::Model* model, zishi::RecogWork* work, const Bitmap& bitmap,
                  const Box& box, int32_t kind, uint8_t options, bool want_trace,
                  CharOutcome* outcome);

// Runs task(i, work) for i = 0 to count - 1 on up to threads worker threads,
// each with its own RecogWork over the model, and calls emit(i) on the
// calling thread in order of i as soon as task i and all before it are done.
// False (with error) when the per-thread tables cannot be allocated; then no
// task runs.
bool RunInOrder(const zishi::Model* model, size_t count, int threads,
                const std::function<void(size_t, zishi::RecogWork*)>& task,
                const std::function<void(size_t)>& emit, std::string* error);

// The number of worker threads to use by default: the cores of the machine.
int DefaultThreadCount();

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_RECOGNIZER_H
