// zishi recognize: the candidates of one character per image, in plain text or
// JSON, recognised in parallel and reported in input order.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "commands.h"
#include "json.h"
#include "models.h"
#include "text.h"

namespace zishi_cli {
namespace {

const std::vector<OptionSpec> kRecognizeOptions = {
    kKindOption,
    kModelsOption,
    {"vertical", false, "the glyph comes from vertical text (options bit 0)"},
    {"options", true, "the whole options byte of the request, 0 to 255", "N"},
    {"box", true, "the character box: rows TOP to BOTTOM-1, columns LEFT to RIGHT-1 "
     "(default: the whole image)", "T,B,L,R"},
    kJsonOption,
    {"trace", false, "add the stages of each recognition to the JSON (implies --json)"},
    kThresholdOption,
    kThreadsOption,
    {"no-clean", false, "hand the box to the recogniser as it is, without removing specks and noise"},
};

const char kRecognizeUsage[] =
    "usage: zishi recognize [--kind 0|1|5|10] [--models DIR] [--vertical] [--options N]\n"
    "                       [--box TOP,BOTTOM,LEFT,RIGHT] [--threshold T] [--threads N]\n"
    "                       [--json] [--trace] [--no-clean] IMAGE...\n"
    "Recognises the one character in each image (- reads standard input): its candidates,\n"
    "best first, with their distances, and the two confidence flags.\n";

void AppendGlyph(const uint8_t* norm, std::string* out) {
  *out += '[';
  for (int y = 0; y < 48; ++y) {
    if (y > 0) *out += ',';
    *out += '"';
    for (int x = 0; x < 48; ++x) *out += ((norm[y * 6 + (x >> 3)] >> (7 - (x & 7))) & 1) ? '#' : '.';
    *out += '"';
  }
  *out += ']';
}

void AppendFloats(const float* values, int count, std::string* out) {
  *out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out += ',';
    AppendJsonFloat(values[i], out);
  }
  *out += ']';
}

void AppendList(const zishi::Model* model, const zishi::Candidate* list, int count, std::string* out) {
  *out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out += ',';
    const zishi::Candidate& c = list[i];
    *out += "{\"class\":";
    AppendJsonInt(c.id, out);
    *out += ",\"code\":";
    AppendJsonInt(c.id < model->classes ? model->codes[c.id] : zishi::kEndMarker, out);
    *out += ",\"aux\":";
    AppendJsonFloat(c.aux, out);
    *out += ",\"dist\":";
    AppendJsonFloat(c.dist, out);
    *out += '}';
  }
  *out += ']';
}

// The JSON line of an outcome, without its newline, in out.
void JsonLine(const std::string& file, const CharOutcome& o, const zishi::Model* model, std::string* line) {
  std::string& out = *line;
  out = "{";
  AppendJsonFile(file, &out);
  out += ",\"rc\":";
  AppendJsonInt(o.rc, &out);
  if (o.rc != RC_OK) {
    out += ",\"error\":";
    AppendJsonString(o.error, &out);
    out += '}';
    return;
  }
  out += ',';
  AppendJsonCandidates(o.result, &out);
  out += ",\"vector\":[";
  for (int i = 0; i < zishi::kReducedDim; ++i) {
    if (i > 0) out += ',';
    AppendJsonInt(o.result.vector[i], &out);
  }
  out += ']';
  if (o.trace) {
    const zishi::RecogTrace& t = *o.trace;
    out += ",\"aspect\":";
    AppendJsonInt(t.aspect, &out);
    out += ",\"glyph\":";
    AppendGlyph(t.norm, &out);
    out += ",\"features\":";
    AppendFloats(t.features, zishi::kFeatureCount, &out);
    out += ",\"reduced\":";
    AppendFloats(o.reduced, zishi::kReducedDim, &out);
    out += ",\"coarse\":";
    AppendList(model, t.coarse, t.coarse_count, &out);
    out += ",\"fine\":";
    AppendList(model, t.fine, t.fine_count, &out);
  }
  out += '}';
}

// The text line of a recognised outcome, without its newline, in out.
void PlainLine(const std::string& file, const CharOutcome& o, std::string* line) {
  std::string& out = *line;
  out = PlainName(file);
  for (int p = 0; p < 9 && o.result.codes[p] != zishi::kEndMarker; ++p) {
    out += '\t';
    out += CodeLabel(o.result.codes[p]);
    out += ' ';
    out += std::to_string(o.result.distances[p]);
  }
  out += '\t';
  out += std::to_string(o.result.confidence1);
  out += ' ';
  out += std::to_string(o.result.confidence2);
}

// What a worker holds of the image it works on; the memory stays for the
// next image.
struct WorkerState {
  ImageScratch scratch;
  Bitmap bitmap;
  Box box;
  int32_t rc = RC_OK;
  std::string error;
  CharOutcome outcome;
};

// An image between its worker and the output: the bitmap and what reading
// it gave while it waits for the model, then the line to print.
struct ImageSlot {
  Bitmap bitmap;
  Box box;
  int32_t rc = RC_OK;
  std::string error;
  std::string line;
  bool failed = false;
  bool to_stderr = false;
};

}  // namespace

void PrintError(const std::string& message) { std::fprintf(stderr, "zishi: %s\n", message.c_str()); }

bool ParseCommandArgs(const std::vector<std::string>& argv, const std::vector<OptionSpec>& specs,
                      const char* usage, ParsedArgs* args, int* exit_status) {
  return ParseCommandLine("zishi", argv, specs, usage, args, exit_status);
}

void AppendJsonCandidates(const RecogResult& result, std::string* out) {
  *out += "\"candidates\":[";
  for (int p = 0; p < 9 && result.codes[p] != zishi::kEndMarker; ++p) {
    if (p > 0) *out += ',';
    *out += "{\"char\":";
    AppendJsonCode(result.codes[p], out);
    *out += ",\"code\":";
    AppendJsonInt(result.codes[p], out);
    *out += ",\"distance\":";
    AppendJsonInt(result.distances[p], out);
    *out += '}';
  }
  *out += "],\"confidence1\":";
  AppendJsonInt(result.confidence1, out);
  *out += ",\"confidence2\":";
  AppendJsonInt(result.confidence2, out);
}

std::string BestCharacter(const RecogResult& result) {
  if (result.codes[0] == zishi::kEndMarker) return "\xEF\xBF\xBD";
  return CodeLabel(result.codes[0]);
}

bool ReadKindOption(const ParsedArgs& args, int* kind, std::string* error) {
  if (!args.Has("kind")) return true;
  long value;
  if (!ParseInt(args.Get("kind"), -2147483647L, 2147483647L, &value) || !IsKnownKind(value)) {
    *error = "unknown kind \"" + args.Get("kind") + "\" (the kinds are 0, 1, 5 and 10)";
    return false;
  }
  *kind = static_cast<int>(value);
  return true;
}

bool ReadThresholdOption(const ParsedArgs& args, int* threshold, std::string* error) {
  if (!args.Has("threshold")) return true;
  long value;
  if (!ParseInt(args.Get("threshold"), 0, 256, &value)) {
    *error = "--threshold wants a grey level from 0 to 256";
    return false;
  }
  *threshold = static_cast<int>(value);
  return true;
}

bool ReadThreadsOption(const ParsedArgs& args, int* threads, std::string* error) {
  if (!args.Has("threads")) return true;
  long value;
  if (!ParseInt(args.Get("threads"), 1, 1024, &value)) {
    *error = "--threads wants a number from 1 to 1024";
    return false;
  }
  *threads = static_cast<int>(value);
  return true;
}

int32_t LoadBinaryImage(const std::string& path, int threshold, Bitmap* bitmap, std::string* error) {
  ImageScratch scratch;
  return ReadBinaryImage(path, threshold, &scratch, bitmap, error);
}

int RunRecognizeCommand(const std::vector<std::string>& argv) {
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, kRecognizeOptions, kRecognizeUsage, &args, &exit_status)) return exit_status;
  std::string error;
  int kind = 0;
  int threshold = -1;
  int threads = DefaultThreadCount();
  long options = 0;
  long box_values[4] = {0, 0, 0, 0};
  bool has_box = args.Has("box");
  bool ok = ReadKindOption(args, &kind, &error) && ReadThresholdOption(args, &threshold, &error) &&
            ReadThreadsOption(args, &threads, &error);
  if (ok && args.Has("options") && !ParseInt(args.Get("options"), 0, 255, &options)) {
    error = "--options wants the options byte, 0 to 255";
    ok = false;
  }
  if (ok && has_box && !ParseIntList4(args.Get("box"), box_values)) {
    error = "--box wants TOP,BOTTOM,LEFT,RIGHT (bottom and right exclusive)";
    ok = false;
  }
  if (ok && args.positional.empty()) {
    error = "no image given";
    ok = false;
  }
  if (!ok) {
    PrintError(error);
    std::fputs(kRecognizeUsage, stderr);
    return kExitUsage;
  }
  if (args.Has("vertical")) options |= OPTION_VERTICAL_TEXT;
  const bool trace = args.Has("trace");
  const bool clean = !args.Has("no-clean");
  const bool json = trace || args.Has("json");
  const std::string dir = args.Has("models") ? args.Get("models") : DefaultModelsDir(kind);

  const std::vector<std::string>& files = args.positional;
  std::vector<WorkerState> states(zishi_tools::PoolWorkers(files.size(), threads));
  std::vector<ImageSlot> slots(OrderedSlots(files.size(), threads));
  LoadedModel loaded;
  bool models_failed = false;
  OrderedStages stages;
  // The models load on this thread while the workers read the first images.
  stages.load = [&]() -> const zishi::Model* {
    if (LoadModels(kind, dir, &loaded, &error)) return loaded.model();
    models_failed = true;
    PrintError(error);
    if (!args.Has("models")) PrintError("the default models are made by `zishi train`");
    return nullptr;
  };
  // An allocation that fails fails that image alone.
  stages.prepare = [&](size_t i, int t) {
    WorkerState& w = states[t];
    w.error.clear();
    try {
      w.rc = ReadBinaryImage(files[i], threshold, &w.scratch, &w.bitmap, &w.error);
      if (w.rc != RC_OK) return;
      const Bitmap& bitmap = w.bitmap;
      Box& box = w.box;
      if (has_box) {
        box.top = static_cast<int>(box_values[0]);
        box.bottom = static_cast<int>(box_values[1]);
        box.left = static_cast<int>(box_values[2]);
        box.right = static_cast<int>(box_values[3]);
        if (box.top < 0 || box.left < 0 || box.top > box.bottom || box.left > box.right ||
            box.bottom > bitmap.height || box.right > bitmap.width) {
          w.rc = RC_BAD_ARG;
          w.error = "box " + args.Get("box") + " lies outside the " + std::to_string(bitmap.width) +
                    " x " + std::to_string(bitmap.height) + " image";
          return;
        }
      } else {
        box = Box();
        box.bottom = bitmap.height;
        box.right = bitmap.width;
      }
      if (clean) {
        // Specks, pinholes and salt and pepper go before the library trims the box.
        zishi_clean::InkBitmap view{w.bitmap.width, w.bitmap.height, w.bitmap.stride, w.bitmap.bits.data()};
        zishi_clean::CleanGlyphBox(&view, box.top, box.bottom, box.left, box.right,
                                   zishi_clean::CleanOptions(), nullptr);
      }
    } catch (const std::bad_alloc&) {
      w.rc = RC_NO_MEMORY;
      w.error = "out of memory";
    }
  };
  stages.set_aside = [&](size_t, int t, size_t s) {
    WorkerState& w = states[t];
    ImageSlot& slot = slots[s];
    std::swap(slot.bitmap, w.bitmap);
    slot.box = w.box;
    slot.rc = w.rc;
    std::swap(slot.error, w.error);
    return slot.bitmap.bits.capacity() + slot.bitmap.rows.capacity() * sizeof(const uint8_t*);
  };
  stages.finish = [&](size_t i, int t, size_t s, bool from_slot, zishi::RecogWork* work) {
    WorkerState& w = states[t];
    ImageSlot& slot = slots[s];
    CharOutcome& o = w.outcome;
    o.rc = from_slot ? slot.rc : w.rc;
    o.error = from_slot ? slot.error : w.error;
    if (o.rc == RC_OK) {
      try {
        RecognizeBox(loaded.model(), work, from_slot ? slot.bitmap : w.bitmap, from_slot ? slot.box : w.box,
                     kind, static_cast<uint8_t>(options), trace, &o);
      } catch (const std::bad_alloc&) {
        o.rc = RC_NO_MEMORY;
        o.error = "out of memory";
      }
    }
    if (from_slot) {
      slot.bitmap = Bitmap();
      slot.error = std::string();
    }
    slot.failed = o.rc != RC_OK;
    slot.to_stderr = !json && o.rc != RC_OK;
    if (json) {
      JsonLine(files[i], o, loaded.model(), &slot.line);
    } else if (o.rc == RC_OK) {
      PlainLine(files[i], o, &slot.line);
    } else {
      slot.line = "zishi: " + PlainName(files[i]) + ": " + o.error + " (" + ResultCodeName(o.rc) + ")";
    }
    slot.line += '\n';
    o.trace.reset();
  };
  bool any_failed = false;
  stages.emit = [&](size_t, size_t s) {
    const ImageSlot& slot = slots[s];
    any_failed = any_failed || slot.failed;
    if (slot.to_stderr) {
      // In order with the lines before it where both streams meet.
      std::fflush(stdout);
      std::fwrite(slot.line.data(), 1, slot.line.size(), stderr);
    } else {
      std::fwrite(slot.line.data(), 1, slot.line.size(), stdout);
    }
  };
  stages.flush = [] { std::fflush(stdout); };
  if (!RunOrdered(files.size(), threads, stages, &error)) {
    if (models_failed) return kExitModels;
    PrintError(error);
    ReleaseModels(&loaded);
    return kExitFailed;
  }
  ReleaseModels(&loaded);
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace zishi_cli
