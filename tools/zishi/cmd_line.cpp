// zishi line: cuts a line of printed text into character boxes, recognises
// each, and prints the text (or, with --json, the boxes and candidates).
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "commands.h"
#include "json.h"
#include "models.h"
#include "segment.h"
#include "text.h"

namespace zishi_cli {
namespace {

const std::vector<OptionSpec> kLineOptions = {
    kKindOption,      kModelsOption,
    {"vertical", false, "a vertical line, read top to bottom"},
    kThresholdOption, kThreadsOption, kJsonOption,
    {"no-clean", false, "read the line as it is, without removing specks and noise"},
};

// The most boxes a line is cut into: far more than a line of print holds,
// and few enough that a line of specks cannot keep the command busy for long.
constexpr size_t kMaxLineBoxes = 4096;

const char kLineUsage[] =
    "usage: zishi line [--kind 0|1|5|10] [--models DIR] [--vertical] [--threshold T]\n"
    "                  [--threads N] [--json] [--no-clean] IMAGE...\n"
    "Reads one line of printed text per image (- reads standard input) and prints it.\n";

// What the command line asks of every image.
struct LineSettings {
  int kind = 0;
  int threshold = -1;
  int threads = 1;
  bool vertical = false;
  bool json = false;
  bool clean = true;
  uint8_t options = 0;
};

// One line image: its bitmap, its character boxes and what each read as.
struct LineRead {
  Bitmap bitmap;
  std::vector<Box> boxes;
  std::vector<CharOutcome> outcomes;
  std::vector<std::string> chosen;  // the character each box stands for in the text
  std::string text;
  bool failed = false;              // some box could not be recognised
};

// Reads the image, cleans it unless asked not to and cuts it into boxes.
// Returns a library code with why on failure.
int32_t CutLine(const std::string& file, const LineSettings& settings, LineRead* line, std::string* why) {
  int32_t rc = RC_OK;
  try {
    rc = LoadBinaryImage(file, settings.threshold, &line->bitmap, why);
    if (rc == RC_OK) {
      if (settings.clean) {
        // Specks, pinholes and salt and pepper go before the line is cut.
        Bitmap& b = line->bitmap;
        zishi_clean::InkBitmap view{b.width, b.height, b.stride, b.bits.data()};
        zishi_clean::CleanPageBitmap(&view, zishi_clean::CleanOptions(), nullptr);
      }
      line->boxes = SegmentLine(line->bitmap, settings.vertical);
    }
  } catch (const std::bad_alloc&) {
    rc = RC_NO_MEMORY;
    *why = "out of memory";
  }
  if (rc == RC_OK && line->boxes.size() > kMaxLineBoxes) {
    rc = RC_BAD_ARG;
    *why = "the line cuts into " + std::to_string(line->boxes.size()) + " boxes (at most " +
           std::to_string(kMaxLineBoxes) + " are read)";
  }
  return rc;
}

// An image that could not be read or cut: an empty line of text and the
// message, or one JSON line.
void PrintLineFailure(const std::string& file, int32_t rc, const std::string& why, bool json) {
  if (json) {
    std::string out = "{";
    AppendJsonFile(file, &out);
    out += ",\"rc\":" + std::to_string(rc) + ",\"error\":";
    AppendJsonString(why, &out);
    out += '}';
    std::printf("%s\n", out.c_str());
  } else {
    std::printf("\n");
    PrintError(PlainName(file) + ": " + why + " (" + ResultCodeName(rc) + ")");
  }
}

// The text: each box's best candidate, except that a small mark takes the
// first candidate that belongs where it sits (ChooseMarkCandidate).
void ChooseLineText(const LineSettings& settings, LineRead* line) {
  const std::vector<Box>& boxes = line->boxes;
  std::vector<Box> inks(boxes.size());
  std::vector<char> has_ink(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) has_ink[i] = InkBounds(line->bitmap, boxes[i], &inks[i]);
  int body_top = 0;
  int body_bottom = 0;
  if (!boxes.empty()) LineBody(inks, boxes[0].top, boxes[0].bottom, &body_top, &body_bottom);
  line->chosen.assign(boxes.size(), std::string());
  for (size_t i = 0; i < boxes.size(); ++i) {
    const CharOutcome& o = line->outcomes[i];
    if (o.rc != RC_OK) {
      line->failed = true;
      line->text += "\xEF\xBF\xBD";
      continue;
    }
    int count = 0;
    while (count < 9 && o.result.codes[count] != zishi::kEndMarker) ++count;
    MarkZone zone = MarkZone::kNone;
    if (has_ink[i]) {
      zone = settings.vertical ? VerticalMarkZone(inks[i], boxes[i].right - boxes[i].left)
                               : SmallMarkZone(inks[i], body_top, body_bottom);
    }
    // Traditional fonts set ，and 。 in the middle of the cell, where the
    // height no longer tells them from a middle dot.
    if (zone == MarkZone::kMiddle && (settings.kind == 1 || settings.kind == 10)) zone = MarkZone::kAnywhere;
    int pick = ChooseMarkCandidate(o.result.codes, count, zone);
    line->chosen[i] = o.result.codes[pick] == zishi::kEndMarker ? "\xEF\xBF\xBD" : CodeLabel(o.result.codes[pick]);
    line->text += line->chosen[i];
  }
}

// The line as one JSON line: the text, and each box with its candidates.
void PrintLineJson(const std::string& file, const LineRead& line) {
  std::string out = "{";
  AppendJsonFile(file, &out);
  out += ",\"rc\":0,\"text\":";
  AppendJsonString(line.text, &out);
  out += ",\"chars\":[";
  for (size_t i = 0; i < line.boxes.size(); ++i) {
    if (i > 0) out += ',';
    const Box& b = line.boxes[i];
    const CharOutcome& o = line.outcomes[i];
    out += "{\"box\":[" + std::to_string(b.top) + "," + std::to_string(b.bottom) + "," +
           std::to_string(b.left) + "," + std::to_string(b.right) + "],\"rc\":";
    AppendJsonInt(o.rc, &out);
    if (o.rc == RC_OK) {
      out += ",\"char\":";
      AppendJsonString(line.chosen[i], &out);
      out += ',';
      AppendJsonCandidates(o.result, &out);
    } else {
      out += ",\"error\":";
      AppendJsonString(o.error, &out);
    }
    out += '}';
  }
  out += "]}";
  std::printf("%s\n", out.c_str());
  std::fflush(stdout);
}

}  // namespace

int RunLineCommand(const std::vector<std::string>& argv) {
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, kLineOptions, kLineUsage, &args, &exit_status)) return exit_status;
  std::string error;
  LineSettings settings;
  settings.threads = DefaultThreadCount();
  bool ok = ReadKindOption(args, &settings.kind, &error) && ReadThresholdOption(args, &settings.threshold, &error) &&
            ReadThreadsOption(args, &settings.threads, &error);
  if (ok && args.positional.empty()) {
    error = "no image given";
    ok = false;
  }
  if (!ok) return UsageError(error, kLineUsage);
  settings.vertical = args.Has("vertical");
  settings.json = args.Has("json");
  settings.clean = !args.Has("no-clean");
  settings.options = settings.vertical ? OPTION_VERTICAL_TEXT : 0;

  LoadedModel loaded;
  if (!LoadCommandModel(args, settings.kind, &loaded)) return kExitModels;

  bool any_failed = false;
  for (const std::string& file : args.positional) {
    LineRead line;
    std::string why;
    const int32_t rc = CutLine(file, settings, &line, &why);
    if (rc != RC_OK) {
      any_failed = true;
      PrintLineFailure(file, rc, why, settings.json);
      continue;
    }
    line.outcomes.resize(line.boxes.size());
    auto task = [&](size_t i, zishi::RecogWork* work) {
      try {
        RecognizeBox(loaded.model(), work, line.bitmap, line.boxes[i], settings.kind, settings.options, false,
                     &line.outcomes[i]);
      } catch (const std::bad_alloc&) {
        line.outcomes[i].rc = RC_NO_MEMORY;
        line.outcomes[i].error = "out of memory";
      }
    };
    auto emit = [](size_t) {};
    if (!RunInOrder(loaded.model(), line.boxes.size(), settings.threads, task, emit, &error)) {
      PrintError(error);
      return kExitFailed;
    }
    ChooseLineText(settings, &line);
    if (line.failed) any_failed = true;
    if (settings.json) {
      PrintLineJson(file, line);
    } else {
      std::printf("%s\n", line.text.c_str());
      if (line.failed) PrintError(PlainName(file) + ": some characters could not be recognised");
    }
  }
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace zishi_cli
