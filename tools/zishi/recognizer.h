// Recognition of boxes of binarised images over one shared model, one set of
// per-recognition tables per worker thread, results in input order.
#ifndef ZISHI_TOOLS_ZISHI_RECOGNIZER_H
#define ZISHI_TOOLS_ZISHI_RECOGNIZER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/recognize.h"
#include "clean/clean.h"
#include "common/thread_pool.h"
#include "image_io.h"
#include "model/model.h"
#include "zishi/zishi.h"

namespace zishi_cli {

// The command's own result code beside the library's: the box holds no glyph
// the library can see (no ink, or ink that normalises to an empty glyph, such
// as a box one pixel high or wide); the library's candidates for it mean
// nothing and are not reported.
constexpr int32_t kRcNoInk = 32;

// The longest side of a glyph box the library is given.  A larger box (far
// beyond any printed character) is scaled down by the smallest whole factor
// that brings it within, a pixel of the result being ink when at least a
// quarter of its block is; so the library's work bitmap stays under 1 MB.
constexpr int kMaxGlyphSide = 2048;

// What one recognition gave.  rc is a library result code or kRcNoInk;
// failures found before the library is called use the library's codes too
// (RC_NO_FILE for an image that cannot be opened, RC_BAD_FILE for one that
// cannot be read, RC_BAD_ARG for a box outside the image, RC_NO_MEMORY for an
// allocation that failed).
struct CharOutcome {
  int32_t rc = RC_OK;
  std::string error;
  RecogResult result;
  float reduced[zishi::kReducedDim];
  std::unique_ptr<zishi::RecogTrace> trace;  // when a trace was asked for
};

// Recognises the box of the bitmap (scaled down first when a side exceeds
// kMaxGlyphSide) with extents of the box's height and width; fills outcome
// (reduced vector, and the trace when want_trace).  A glyph the library sees
// as blank gives kRcNoInk.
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

// The stages of an ordered run of count items over a model that is loaded
// while the first items are prepared.  Each item passes through a slot of a
// ring (slot = item mod the ring's size), which the caller keeps: an item is
// only begun when its slot's previous item has been emitted, so the items
// between the last emitted and the newest begun never outnumber the slots.
struct OrderedStages {
  // On the calling thread while the workers start: loads the model, or
  // returns null (after reporting why) and nothing more is run.
  std::function<const zishi::Model*()> load;
  // On a worker: the item's work that needs no model (reading, binarising,
  // cleaning), into the worker's own state.
  std::function<void(size_t item, int worker)> prepare;
  // On a worker, when the model is not there yet: moves what prepare left in
  // the worker's state into the item's slot and returns the bytes it holds,
  // so that the worker can go on with the next item.
  std::function<size_t(size_t item, int worker, size_t slot)> set_aside;
  // On a worker, with the model: recognises the item and leaves its output
  // in its slot; from the slot when it was set aside, else from the
  // worker's state.
  std::function<void(size_t item, int worker, size_t slot, bool from_slot, zishi::RecogWork* work)> finish;
  // On the calling thread, in order of item, as soon as the item and all
  // before it are finished; flush when the emitter waits and has not
  // flushed for 10 ms, or has waited that long, and at the end.
  std::function<void(size_t item, size_t slot)> emit;
  std::function<void()> flush;
  // On each worker thread, once it has no item left (before it ends or
  // parks), when given: gives back what the worker holds that belongs to its
  // own thread (a worker has a file table of its own: a descriptor it
  // opened can only be closed by it).
  std::function<void(int worker)> worker_done;
  // The run is the last work of the process: a worker with nothing left
  // waits for the process to end rather than ending its thread (an ending
  // thread gives back its stack and blocks, each a flush of the address
  // translations of every core the process runs on); the workers are left
  // detached.  Only for a caller that ends the process soon after.
  bool park_workers = false;
  // An item's output can be tens of KB (a trace): the ring is kept shorter.
  bool large_items = false;
};

// The slots a run of count items on threads threads uses.
size_t OrderedSlots(size_t count, int threads, bool large_items = false);

// Items set aside before the model is there hold at most about this many
// bytes; then the workers wait for the model.
constexpr size_t kMaxSetAsideBytes = size_t(64) << 20;

// Runs the stages on PoolWorkers(count, threads) worker threads while the
// calling thread loads the model and then emits.  False when the model did
// not load (nothing is emitted), or with error when the per-thread tables
// cannot be allocated (nothing is emitted either).
bool RunOrdered(size_t count, int threads, const OrderedStages& stages, std::string* error);

// The path of one image through `zishi recognize` (defined with the
// command): how each image is read and recognised, and what is printed.
struct ImageSettings {
  int threshold = -1;     // the grey level below which a pixel is ink; -1: Otsu's
  bool clean = true;      // specks, pinholes and noise removed from the box
  bool has_box = false;   // box, else the whole image
  Box box;
  std::string box_text;   // the box as given, for messages
  int32_t kind = 0;
  uint8_t options = 0;
  bool trace = false;
  bool json = false;
};

// An image read for recognition: its bitmap and box, or why it failed (rc and
// error as CharOutcome has them).
struct GlyphImage {
  Bitmap bitmap;
  Box box;
  // The bitmap's bits before the cleaning, when the cleaning changed the box
  // (else empty): that box is read several ways and the nearest reading kept.
  std::vector<uint8_t> as_came;
  zishi_clean::CleanReport cleaning;  // what the cleaning did (when as_came is not empty)
  int32_t rc = RC_OK;
  std::string error;
};

// Reads, binarises and (unless settings say not) cleans the image; all it
// needs beside the file is no model.  Memory of scratch and glyph is reused.
void ReadGlyphImage(const std::string& path, const ImageSettings& settings, ImageScratch* scratch,
                    GlyphImage* glyph);

// What an image gives on the output: line, with its newline, goes to
// standard error when to_stderr; failed when the image did not recognise.
struct ImageLine {
  std::string line;
  bool failed = false;
  bool to_stderr = false;
};

// Recognises a glyph image that was read and makes its line; outcome is the
// caller's, reused.
void RecogniseGlyphImage(const zishi::Model* model, zishi::RecogWork* work, const std::string& path,
                         const ImageSettings& settings, const GlyphImage& glyph, CharOutcome* outcome,
                         ImageLine* out);

// Every file through that path on up to threads workers while load (run on
// the calling thread) loads the model; write gets the lines in the order of
// files, and flush is called when the writing would wait.  False when load
// gave no model, or with error when the per-thread tables cannot be had.
// park_workers as OrderedStages has it; the run's lines and the workers'
// memory are then left for the process's exit to give back.
bool RecogniseFiles(const std::vector<std::string>& files, const ImageSettings& settings, int threads,
                    const std::function<const zishi::Model*()>& load,
                    const std::function<void(const ImageLine&)>& write, const std::function<void()>& flush,
                    std::string* error, bool park_workers = false);

using zishi_tools::DefaultThreadCount;

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_RECOGNIZER_H
