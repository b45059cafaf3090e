// zishi render: a line of text from a font file as a PNG, for test images.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "text.h"

#if defined(ZISHI_HAVE_RENDER)
#include "render/render.h"
#endif

namespace zishi_cli {
namespace {

// Turns a line of text into a grey PNG in one pass: the arguments are checked, the font is loaded,
// the text is drawn as a one-bit bitmap, and that is widened to a byte per pixel for the PNG
// writer. A build without the renderer still checks the arguments, so wrong usage is reported the
// same way, and then fails.
const char kRenderUsage[] =
    "usage: zishi render --font FILE [--face N] --px N --text TEXT [--vertical] OUT.png\n"
    "Renders TEXT with a font file into an 8-bit grey PNG (- writes standard output).\n";

}  // namespace

int RunRenderCommand(const std::vector<std::string>& argv) {
  const std::vector<OptionSpec> specs = {
      {"font", true, "a TrueType or OpenType font file", "FILE"},
      {"face", true, "the face of a font collection (default 0)", "N"},
      {"px", true, "the em size in pixels, 4 to 1024", "N"},
      {"text", true, "the UTF-8 text to render", "TEXT"},
      {"vertical", false, "top to bottom instead of left to right"}};
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, specs, kRenderUsage, &args, &exit_status)) return exit_status;
  std::string error;
  long px = 0;
  long face = 0;
  std::vector<uint32_t> codes;
  bool ok = true;
  // The chain stops at the first mistake. The ranges checked here also keep px and face small
  // enough for the casts to int below.
  if (!args.Has("font") || !args.Has("px") || !args.Has("text") || args.positional.size() != 1) {
    error = "--font, --px, --text and one output file are needed";
    ok = false;
  } else if (!ParseInt(args.Get("px"), 4, 1024, &px)) {
    error = "--px wants an em size from 4 to 1024 pixels";
    ok = false;
  } else if (args.Has("face") && !ParseInt(args.Get("face"), 0, 1000, &face)) {
    error = "--face wants a face index of the font file";
    ok = false;
  } else if (!DecodeUtf8(args.Get("text"), &codes) || codes.empty()) {
    error = "--text wants some UTF-8 text";
    ok = false;
  }
  if (!ok) return UsageError(error, kRenderUsage);
#if defined(ZISHI_HAVE_RENDER)
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(args.Get("font"), static_cast<int>(face), &font)) {
    PrintError("cannot open font " + args.Get("font"));
    return kExitFailed;
  }
  std::u32string text(codes.begin(), codes.end());
  // A missing glyph only earns a warning; the rest of the text is still rendered.
  for (char32_t c : text) {
    if (!zishi_tools::HasGlyph(font, c)) {
      std::string label;
      AppendUtf8(c, &label);
      PrintError("warning: the font has no glyph for " + label + "; its cell stays blank");
    }
  }
  zishi_tools::Bitmap1 bitmap;
  bool rendered = zishi_tools::RenderText(font, text, static_cast<int>(px), args.Has("vertical"), &bitmap);
  // The font is released before the result is looked at, so success and failure both pass through
  // here.
  zishi_tools::ReleaseFont(&font);
  if (!rendered) {
    PrintError("nothing could be rendered");
    return kExitFailed;
  }
  GreyImage grey;
  grey.width = bitmap.width;
  grey.height = bitmap.height;
  // Rows follow each other without padding: at width 10, the pixel x 2, y 1 is level 12. The
  // size_t casts keep the products from overflowing int.
  grey.level.resize(size_t(bitmap.width) * bitmap.height);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) grey.level[size_t(y) * bitmap.width + x] = bitmap.Ink(x, y) ? 0 : 255;
  }
  // A failed write has its own exit status, apart from the font and rendering failures above.
  if (!WriteGreyPng(args.positional[0], grey, &error)) {
    PrintError(error);
    return kExitWrite;
  }
  return kExitOk;
#else
  PrintError("rendering is not built (FreeType was not found)");
  return kExitFailed;
#endif
}

}  // namespace zishi_cli
