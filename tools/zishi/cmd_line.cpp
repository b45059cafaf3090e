// zishi line: cuts a line of printed text into character boxes, recognises
// each, and prints the text (or, with --json, the boxes and candidates).
#include <cstdio>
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
    {"kind", true}, {"models", true}, {"vertical", false}, {"threshold", true},
    {"threads", true}, {"json", false}, {"no-clean", false}, {"help", false},
};

const char kLineUsage[] =
    "usage: zishi line [--kind 0|1|5|10] [--models DIR] [--vertical] [--threshold T]\n"
    "                  [--threads N] [--json] [--no-clean] IMAGE...\n";

}  // namespace

int RunLineCommand(const std::vector<std::string>& argv) {
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, kLineOptions, kLineUsage, &args, &exit_status)) return exit_status;
  std::string error;
  int kind = 0;
  int threshold = -1;
  int threads = DefaultThreadCount();
  bool ok = ReadKindOption(args, &kind, &error) && ReadThresholdOption(args, &threshold, &error) &&
            ReadThreadsOption(args, &threads, &error);
  if (ok && args.positional.empty()) {
    error = "no image given";
    ok = false;
  }
  if (!ok) {
    PrintError(error);
    std::fputs(kLineUsage, stderr);
    return kExitUsage;
  }
  const bool vertical = args.Has("vertical");
  const bool json = args.Has("json");
  const uint8_t options = vertical ? OPTION_VERTICAL_TEXT : 0;
  const std::string dir = args.Has("models") ? args.Get("models") : DefaultModelsDir(kind);

  LoadedModel loaded;
  if (!LoadModels(kind, dir, &loaded, &error)) {
    PrintError(error);
    if (!args.Has("models")) PrintError("the default models are made by `zishi train`");
    return kExitModels;
  }

  bool any_failed = false;
  for (const std::string& file : args.positional) {
    Bitmap bitmap;
    std::string why;
    int32_t rc = LoadBinaryImage(file, threshold, &bitmap, &why);
    if (rc != RC_OK) {
      any_failed = true;
      if (json) {
        std::string out = "{\"file\":";
        AppendJsonString(file, &out);
        out += ",\"rc\":" + std::to_string(rc) + ",\"error\":";
        AppendJsonString(why, &out);
        out += '}';
        std::printf("%s\n", out.c_str());
      } else {
        std::printf("\n");
        PrintError(file + ": " + why + " (" + ResultCodeName(rc) + ")");
      }
      continue;
    }
    if (!args.Has("no-clean")) {
      // Specks, pinholes and salt and pepper go before the line is cut.
      zishi_clean::InkBitmap view{bitmap.width, bitmap.height, bitmap.stride, bitmap.bits.data()};
      zishi_clean::CleanPageBitmap(&view, zishi_clean::CleanOptions(), nullptr);
    }
    std::vector<Box> boxes = SegmentLine(bitmap, vertical);
    std::vector<CharOutcome> outcomes(boxes.size());
    auto task = [&](size_t i, zishi::RecogWork* work) {
      RecognizeBox(loaded.model(), work, bitmap, boxes[i], kind, options, false, &outcomes[i]);
    };
    auto emit = [](size_t) {};
    if (!RunInOrder(loaded.model(), boxes.size(), threads, task, emit, &error)) {
      PrintError(error);
      ReleaseModels(&loaded);
      return kExitFailed;
    }
    // The text: each box's best candidate, except that a small mark takes the
    // first candidate that belongs where it sits (ChooseMarkCandidate).
    std::vector<Box> inks(boxes.size());
    std::vector<char> has_ink(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) has_ink[i] = InkBounds(bitmap, boxes[i], &inks[i]);
    int body_top = 0;
    int body_bottom = 0;
    if (!boxes.empty()) LineBody(inks, boxes[0].top, boxes[0].bottom, &body_top, &body_bottom);
    std::string text;
    std::vector<std::string> chosen(boxes.size());
    bool line_failed = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const CharOutcome& o = outcomes[i];
      if (o.rc != RC_OK) {
        line_failed = true;
        text += "\xEF\xBF\xBD";
        continue;
      }
      int count = 0;
      while (count < 9 && o.result.codes[count] != zishi::kEndMarker) ++count;
      MarkZone zone = MarkZone::kNone;
      if (has_ink[i]) {
        zone = vertical ? VerticalMarkZone(inks[i], boxes[i].right - boxes[i].left)
                        : SmallMarkZone(inks[i], body_top, body_bottom);
      }
      // Traditional fonts set ，and 。 in the middle of the cell, where the
      // height no longer tells them from a middle dot.
      if (zone == MarkZone::kMiddle && (kind == 1 || kind == 10)) zone = MarkZone::kAnywhere;
      int pick = ChooseMarkCandidate(o.result.codes, count, zone);
      chosen[i] = o.result.codes[pick] == zishi::kEndMarker ? "\xEF\xBF\xBD" : CodeLabel(o.result.codes[pick]);
      text += chosen[i];
    }
    if (line_failed) any_failed = true;
    if (!json) {
      std::printf("%s\n", text.c_str());
      if (line_failed) PrintError(file + ": some characters could not be recognised");
      continue;
    }
    std::string out = "{\"file\":";
    AppendJsonString(file, &out);
    out += ",\"rc\":0,\"text\":";
    AppendJsonString(text, &out);
    out += ",\"chars\":[";
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (i > 0) out += ',';
      const Box& b = boxes[i];
      out += "{\"box\":[" + std::to_string(b.top) + "," + std::to_string(b.bottom) + "," +
             std::to_string(b.left) + "," + std::to_string(b.right) + "],\"rc\":";
      AppendJsonInt(outcomes[i].rc, &out);
      if (outcomes[i].rc == RC_OK) {
        out += ",\"char\":";
        AppendJsonString(chosen[i], &out);
        out += ',';
        AppendJsonCandidates(outcomes[i].result, &out);
      } else {
        out += ",\"error\":";
        AppendJsonString(outcomes[i].error, &out);
      }
      out += '}';
    }
    out += "]}";
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
  }
  ReleaseModels(&loaded);
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace zishi_cli
