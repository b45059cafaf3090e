// zishi read: reads pages of text through the reader library and writes them
// as plain text, TSV, hOCR, ALTO or JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "models.h"
#include "zishi/reader.h"

namespace zishi_cli {
namespace {

// Checks the options, opens one reader for the whole run and takes the images through it in order:
// each becomes a document, is formatted as one string and goes to standard output before the next
// is read. Bad options end the run before the reader is opened. After that an image that cannot be
// read or formatted only marks the run as failed, and the remaining images still get their turn.
const std::vector<OptionSpec> kReadOptions = {
    {"format", true, "text (default), tsv, hocr, alto or json", "FORMAT"},
    {"vertical", false, "every block is vertical text (default: found per block)"},
    {"horizontal", false, "every block is horizontal text"},
    kKindOption,
    kModelsOption,
    {"threads", true, "recognise each page on N threads (default: every core)", "N"},
    {"no-clean", false, "no noise removal before recognition"},
};

const char kReadUsage[] =
    "usage: zishi read [--format text|tsv|hocr|alto|json] [--vertical|--horizontal]\n"
    "                  [--kind 0|1|5|10] [--models DIR] [--threads N] [--no-clean] IMAGE...\n"
    "IMAGE: PNG, JPEG, TIFF (every page), WebP, BMP, GIF, PNM/PAM; - reads standard input.\n";

// The position in names is the value handed to ZishiFormatDocument, so the list must keep the
// order of the READ_FORMAT constants: "hocr" gives 2. An unknown name leaves format as it was.
bool ParseFormat(const std::string& name, int32_t* format) {
  const char* names[] = {"text", "tsv", "hocr", "alto", "json"};
  for (int32_t f = 0; f < 5; ++f) {
    if (name == names[f]) {
      *format = f;
      return true;
    }
  }
  return false;
}

}  // namespace

int RunReadCommand(const std::vector<std::string>& argv) {
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, kReadOptions, kReadUsage, &args, &exit_status)) return exit_status;
  std::string error;
  int kind = 0;
  int threads = 0;
  int32_t format = READ_FORMAT_TEXT;
  // Each later check runs only while ok holds, so the first mistake is the one reported.
  bool ok = ReadKindOption(args, &kind, &error) && ReadThreadsOption(args, &threads, &error);
  if (ok && args.Has("format") && !ParseFormat(args.Get("format"), &format)) {
    error = "unknown format \"" + args.Get("format") + "\" (text, tsv, hocr, alto or json)";
    ok = false;
  }
  if (ok && args.Has("vertical") && args.Has("horizontal")) {
    error = "--vertical and --horizontal exclude each other";
    ok = false;
  }
  if (ok && args.positional.empty()) {
    error = "no image given";
    ok = false;
  }
  if (!ok) return UsageError(error, kReadUsage);
  ZishiReaderOptions options = {};
  options.kind = kind;
  // The command's search (with the place of a moved installed tree); none
  // found: the reader's own search names what it looked for.
  const std::string models = args.Has("models") ? args.Get("models") : FoundModelsDir(kind);
  // options borrows the characters of models, which therefore has to live until the reader is
  // open.
  options.models_dir = models.empty() ? nullptr : models.c_str();
  options.threads = threads;
  options.direction = args.Has("vertical")     ? READ_DIRECTION_VERTICAL
                      : args.Has("horizontal") ? READ_DIRECTION_HORIZONTAL
                                               : READ_DIRECTION_AUTO;
  options.no_clean = args.Has("no-clean") ? 1 : 0;
  char message[1024];
  ZishiReader* reader = nullptr;
  if (ZishiOpenReader(&options, &reader, message, sizeof message) != READ_OK) {
    PrintError(message);
    if (!args.Has("models")) PrintError("the default models are made by `zishi train`");
    return kExitModels;
  }
  bool any_failed = false;
  // Turns false once a document is written, so a form feed stands between outputs and not before
  // the first. With a, an unreadable b and c, the output is a, one form feed, c.
  bool first_text = true;
  for (const std::string& file : args.positional) {
    ZishiDocument* doc = nullptr;
    int32_t rc = ZishiReadFile(reader, file.c_str(), &doc, message, sizeof message);
    if (rc != READ_OK) {
      PrintError(file + ": " + message);
      any_failed = true;
      continue;
    }
    for (uint32_t p = 0; p < ZishiPageCount(doc); ++p) {
      // A page without characters counts as a failure, yet its document is still formatted and
      // written below. The page number, from 1, is named only when there are several.
      if (ZishiGetPage(doc, p)->char_count == 0) {
        PrintError(file + (ZishiPageCount(doc) > 1 ? ": page " + std::to_string(p + 1) : std::string()) +
                   ": no text found");
        any_failed = true;
      }
    }
    char* text = nullptr;
    size_t size = 0;
    rc = ZishiFormatDocument(doc, format, file.c_str(), &text, &size);
    if (rc == READ_OK) {
      // Pages of several images in plain text are apart by a form feed too.
      if (format == READ_FORMAT_TEXT && !first_text) std::fputc('\f', stdout);
      first_text = false;
      std::fwrite(text, 1, size, stdout);
      // Flushed per image, so its text is out before a message about a later one.
      std::fflush(stdout);
    } else {
      PrintError(file + ": cannot write the output (out of memory)");
      any_failed = true;
    }
    ZishiFreeText(text);
    ZishiFreeDocument(doc);
  }
  ZishiCloseReader(reader);
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace zishi_cli
