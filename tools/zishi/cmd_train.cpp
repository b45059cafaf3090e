// zishi train / zishi eval: handed to the trainer when it is built.
#include <string>
#include <vector>

#include "commands.h"

#if defined(ZISHI_HAVE_TRAIN)
#include "clean/clean.h"
#include "image_io.h"
#include "train/train.h"
#include "zishi/zishi.h"
#endif

namespace zishi_cli {

// Hands the arguments, command name first, to the trainer as a C argument list; the first one
// picks evaluation when it is "eval" and training otherwise, so args must not be empty. Only
// training gets the reader for labelled glyph images.
int RunTrainerCommand(const std::vector<std::string>& args) {
#if defined(ZISHI_HAVE_TRAIN)
  std::vector<std::string> copy(args);
  std::vector<char*> argv;
  // The pointers lead into the strings of copy, which must stay unchanged in number until the
  // trainer returns.
  for (std::string& arg : copy) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(copy.size());
  // Labelled glyph images are read, binarised and cleaned as `recognize`
  // reads an image.
  auto reader = [](const std::string& path, zishi_tools::Bitmap1* glyph, std::string* error) {
    Bitmap bitmap;
    if (LoadBinaryImage(path, -1, &bitmap, error) != RC_OK) return false;
    zishi_clean::InkBitmap view{bitmap.width, bitmap.height, bitmap.stride, bitmap.bits.data()};
    // Cleaning works through view on the bits of bitmap, so it has to precede the copy into glyph.
    // An image left without ink is refused.
    zishi_clean::CleanGlyphBitmap(&view, zishi_clean::CleanOptions(), nullptr);
    glyph->Reset(bitmap.width, bitmap.height);
    bool ink = false;
    for (int y = 0; y < bitmap.height; ++y) {
      for (int x = 0; x < bitmap.width; ++x) {
        if (!bitmap.Ink(x, y)) continue;
        glyph->Set(x, y);
        ink = true;
      }
    }
    if (!ink) *error = "the image holds no ink";
    return ink;
  };
  return copy[0] == "eval" ? zishi_tools::RunEval(argc, argv.data())
                           : zishi_tools::RunTrain(argc, argv.data(), reader);
#else
  PrintError("training is not built in this zishi (the trainer's dependencies were not found)");
  return kExitFailed;
#endif
}

}  // namespace zishi_cli
