// The trainer and the evaluation: `zishi train` learns every table of a
// charset family's model files from rendered fonts, `zishi eval` measures a
// model on fonts kept out of training.
#ifndef ZISHI_TOOLS_TRAIN_TRAIN_H
#define ZISHI_TOOLS_TRAIN_TRAIN_H

#include <functional>
#include <string>

#include "render/render.h"

namespace zishi_tools {

// Reads a glyph image as packed 1-bit ink (the whole image is the box);
// false with the reason.  The command supplies its own image reading.
using GlyphReader = std::function<bool(const std::string& path, Bitmap1* glyph, std::string* error)>;

// argv[0] is the subcommand name ("train" or "eval"); returns the process
// exit status (0 success, 1 failure, 2 bad usage).  reader serves
// --samples; without it --samples fails.
int RunTrain(int argc, char** argv, const GlyphReader& reader = GlyphReader());
int RunEval(int argc, char** argv);
// `zishi eval --pages`: lines and pages of running text read by the reader.
int RunEvalPages(int argc, char** argv);

}  // namespace zishi_tools

#endif  // ZISHI_TOOLS_TRAIN_TRAIN_H
