// zishi recognize: the candidates of one character per image, in plain text or
// JSON, recognised in parallel and reported in input order.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "clean/clean.h"
#include "clean/readings.h"
#include "common/phase_times.h"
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
// next image.  Each on cache lines of its own, as each slot: the workers
// write them side by side.
struct alignas(64) WorkerState {
  ImageScratch scratch;
  GlyphImage glyph;
  CharOutcome outcome;
};

// An image between its worker and the output: the image while it waits for
// the model (only then held), then its line.
struct alignas(64) ImageSlot {
  std::unique_ptr<GlyphImage> glyph;
  ImageLine out;
};

// The model of the command's run.  It stays until the process ends (or the
// next run in the same process loads into it): the exit gives its pages back
// at once, where releasing the tables block by block had been some 1 ms of
// a run's end.
LoadedModel& CommandModel() {
  static LoadedModel* const model = new LoadedModel();
  return *model;
}

}  // namespace

void PrintError(const std::string& message) { std::fprintf(stderr, "zishi: %s\n", message.c_str()); }

bool ParseCommandArgs(const std::vector<std::string>& argv, const std::vector<OptionSpec>& specs,
                      const char* usage, ParsedArgs* args, int* exit_status) {
  return ParseCommandLine("zishi", argv, specs, usage, args, exit_status);
}

int UsageError(const std::string& error, const char* usage) {
  PrintError(error);
  std::fputs(usage, stderr);
  return kExitUsage;
}

bool LoadCommandModel(const ParsedArgs& args, int kind, LoadedModel* loaded) {
  const std::string dir = args.Has("models") ? args.Get("models") : DefaultModelsDir(kind);
  std::string error;
  if (LoadModels(kind, dir, loaded, &error)) return true;
  PrintError(error);
  if (!args.Has("models")) PrintError("the default models are made by `zishi train`");
  return false;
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
  return ReadIntOption(args, "threshold", 0, 256, "a grey level from 0 to 256", threshold, error);
}

bool ReadThreadsOption(const ParsedArgs& args, int* threads, std::string* error) {
  return ReadIntOption(args, "threads", 1, 1024, "a number from 1 to 1024", threads, error);
}

int32_t LoadBinaryImage(const std::string& path, int threshold, Bitmap* bitmap, std::string* error) {
  ImageScratch scratch;
  return ReadBinaryImage(path, threshold, &scratch, bitmap, error);
}

void ReadGlyphImage(const std::string& path, const ImageSettings& settings, ImageScratch* scratch,
                    GlyphImage* glyph) {
  glyph->error.clear();
  // An allocation that fails fails that image alone.
  try {
    glyph->rc = ReadBinaryImage(path, settings.threshold, scratch, &glyph->bitmap, &glyph->error);
    if (glyph->rc != RC_OK) return;
    Bitmap& bitmap = glyph->bitmap;
    Box& box = glyph->box;
    if (settings.has_box) {
      box = settings.box;
      if (box.top < 0 || box.left < 0 || box.top > box.bottom || box.left > box.right ||
          box.bottom > bitmap.height || box.right > bitmap.width) {
        glyph->rc = RC_BAD_ARG;
        glyph->error = "box " + settings.box_text + " lies outside the " + std::to_string(bitmap.width) +
                       " x " + std::to_string(bitmap.height) + " image";
        return;
      }
    } else {
      box = Box();
      box.bottom = bitmap.height;
      box.right = bitmap.width;
    }
    glyph->as_came.clear();
    glyph->cleaning = zishi_clean::CleanReport();
    if (settings.clean) {
      // Specks, pinholes and salt and pepper go before the library trims the
      // box; the box as it came is kept for the readings.
      zishi_clean::InkBitmap view{bitmap.width, bitmap.height, bitmap.stride, bitmap.bits.data()};
      zishi_clean::CleanForReading(&view, box.top, box.bottom, box.left, box.right, &glyph->as_came,
                                   &glyph->cleaning);
    }
  } catch (const std::bad_alloc&) {
    glyph->rc = RC_NO_MEMORY;
    glyph->error = "out of memory";
  }
}

// Reads the glyph's box into cleaned: once, or when the cleaning changed it,
// the readings of a cleaned box (the one nearest to its class kept, its
// first flag cleared when the readings leave the class in doubt).  The
// other readings are read from a copy with rows of their own.
void ReadGlyphBox(const zishi::Model* model, zishi::RecogWork* work, const ImageSettings& settings,
                  const GlyphImage& glyph, CharOutcome* cleaned) {
  Bitmap other;  // the other readings' bits, with rows over them
  CharOutcome reading;
  auto read = [&](const zishi_clean::InkView& bits, zishi_clean::ReadingWay way) {
    const Bitmap* source = &glyph.bitmap;
    if (way != zishi_clean::kReadCleaned) {
      other.width = bits.width;
      other.height = bits.height;
      other.stride = bits.stride;
      other.bits.assign(bits.bits, bits.bits + static_cast<size_t>(bits.stride) * static_cast<size_t>(bits.height));
      other.rows.resize(static_cast<size_t>(other.height));
      for (size_t y = 0; y < other.rows.size(); ++y) other.rows[y] = other.bits.data() + y * other.stride;
      source = &other;
    }
    RecognizeBox(model, work, *source, glyph.box, settings.kind, settings.options, settings.trace, &reading);
    zishi_clean::Reading r;
    r.read = reading.rc == RC_OK;
    r.first = reading.result.codes[0];
    r.distance = reading.result.distances[0];
    r.flagged = reading.result.confidence1 == 1;
    return r;
  };
  auto keep = [&] {
    cleaned->rc = reading.rc;
    cleaned->error = reading.error;
    cleaned->result = reading.result;
    std::memcpy(cleaned->reduced, reading.reduced, sizeof cleaned->reduced);
    cleaned->trace = std::move(reading.trace);
  };
  const zishi_clean::InkView view{glyph.bitmap.width, glyph.bitmap.height, glyph.bitmap.stride,
                                  glyph.bitmap.bits.data()};
  zishi_clean::BoxReadings readings;
  zishi_clean::ReadCleanedBox(view, glyph.as_came, glyph.cleaning, glyph.box.top, glyph.box.bottom, glyph.box.left,
                              glyph.box.right, read, keep, &readings);
  if (zishi_clean::ClearsFirstFlag(readings)) cleaned->result.confidence1 = 0;
}

void RecogniseGlyphImage(const zishi::Model* model, zishi::RecogWork* work, const std::string& path,
                         const ImageSettings& settings, const GlyphImage& glyph, CharOutcome* outcome,
                         ImageLine* out) {
  CharOutcome& o = *outcome;
  o.rc = glyph.rc;
  o.error = glyph.error;
  if (o.rc == RC_OK) {
    try {
      ReadGlyphBox(model, work, settings, glyph, &o);
    } catch (const std::bad_alloc&) {
      o.rc = RC_NO_MEMORY;
      o.error = "out of memory";
    }
  }
  out->failed = o.rc != RC_OK;
  out->to_stderr = !settings.json && o.rc != RC_OK;
  if (settings.json) {
    JsonLine(path, o, model, &out->line);
  } else if (o.rc == RC_OK) {
    PlainLine(path, o, &out->line);
  } else {
    out->line = "zishi: " + PlainName(path) + ": " + o.error + " (" + ResultCodeName(o.rc) + ")";
  }
  out->line += '\n';
  o.trace.reset();
}

bool RecogniseFiles(const std::vector<std::string>& files, const ImageSettings& settings, int threads,
                    const std::function<const zishi::Model*()>& load,
                    const std::function<void(const ImageLine&)>& write, const std::function<void()>& flush,
                    std::string* error, bool park_workers) {
  zishi_tools::MarkPhase("run begins");
  std::vector<WorkerState> states(zishi_tools::PoolWorkers(files.size(), threads));
  std::vector<ImageSlot> slots(OrderedSlots(files.size(), threads, settings.trace));
  zishi_tools::MarkPhase("slots made");
  const zishi::Model* model = nullptr;
  OrderedStages stages;
  stages.load = [&] { return model = load(); };
  stages.prepare = [&](size_t i, int t) {
    ReadGlyphImage(files[i], settings, &states[t].scratch, &states[t].glyph);
  };
  stages.set_aside = [&](size_t, int t, size_t s) -> size_t {
    // The worker's image moves to the slot whole; the worker begins its
    // next image in new memory.  Without the memory for it the image fails
    // alone.
    std::unique_ptr<GlyphImage>& glyph = slots[s].glyph;
    glyph.reset(new (std::nothrow) GlyphImage());
    if (!glyph) return 0;
    std::swap(*glyph, states[t].glyph);
    return sizeof(GlyphImage) + glyph->bitmap.bits.capacity() + glyph->as_came.capacity() +
           glyph->bitmap.rows.capacity() * sizeof(const uint8_t*);
  };
  stages.finish = [&](size_t i, int t, size_t s, bool from_slot, zishi::RecogWork* work) {
    ImageSlot& slot = slots[s];
    if (from_slot && !slot.glyph) {
      GlyphImage failed;
      failed.rc = RC_NO_MEMORY;
      failed.error = "out of memory";
      RecogniseGlyphImage(model, work, files[i], settings, failed, &states[t].outcome, &slot.out);
      return;
    }
    RecogniseGlyphImage(model, work, files[i], settings, from_slot ? *slot.glyph : states[t].glyph,
                        &states[t].outcome, &slot.out);
    if (from_slot) slot.glyph.reset();
  };
  stages.large_items = settings.trace;
  stages.worker_done = [&](int t) { states[t].scratch.folder.Close(); };
  stages.emit = [&](size_t, size_t s) { write(slots[s].out); };
  stages.flush = flush;
  stages.park_workers = park_workers;
  const bool ok = RunOrdered(files.size(), threads, stages, error);
  if (park_workers) {
    // The process ends next: its exit gives back the lines and the workers'
    // memory at once, where freeing them block by block (the lines made by
    // the other threads' arenas) was some 0.3 ms of a run's end.
    static std::vector<ImageSlot>* const kept_slots = new std::vector<ImageSlot>();
    static std::vector<WorkerState>* const kept_states = new std::vector<WorkerState>();
    kept_slots->swap(slots);
    kept_states->swap(states);
  }
  return ok;
}

int RunRecognizeCommand(const std::vector<std::string>& argv) {
  ParsedArgs args;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(argv, kRecognizeOptions, kRecognizeUsage, &args, &exit_status)) return exit_status;
  zishi_tools::MarkPhase("arguments parsed");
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
  if (!ok) return UsageError(error, kRecognizeUsage);
  if (args.Has("vertical")) options |= OPTION_VERTICAL_TEXT;
  const bool trace = args.Has("trace");
  const bool clean = !args.Has("no-clean");
  const bool json = trace || args.Has("json");

  ImageSettings settings;
  settings.threshold = threshold;
  settings.clean = clean;
  settings.has_box = has_box;
  settings.box.top = static_cast<int>(box_values[0]);
  settings.box.bottom = static_cast<int>(box_values[1]);
  settings.box.left = static_cast<int>(box_values[2]);
  settings.box.right = static_cast<int>(box_values[3]);
  if (has_box) settings.box_text = args.Get("box");
  settings.kind = kind;
  settings.options = static_cast<uint8_t>(options);
  settings.trace = trace;
  settings.json = json;
  // Into a pipe or a file the lines go out in blocks of 64 KB instead of
  // the stream's 4 KB: a sixteenth of the writes, each of which wakes a
  // reader (the writer still flushes when it waits, as RunOrdered says).
  // Set once, before the command's first output.
  static char out_buffer[64 << 10];
  static const bool buffered = !isatty(fileno(stdout)) &&
                               std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer) == 0;
  static_cast<void>(buffered);
  LoadedModel& loaded = CommandModel();
  bool models_failed = false;
  // The models load on this thread while the workers read the first images.
  auto load = [&]() -> const zishi::Model* {
    if (LoadCommandModel(args, kind, &loaded)) return loaded.model();
    models_failed = true;
    return nullptr;
  };
  bool any_failed = false;
  auto write = [&](const ImageLine& out) {
    any_failed = any_failed || out.failed;
    if (out.to_stderr) {
      // In order with the lines before it where both streams meet.
      std::fflush(stdout);
      std::fwrite(out.line.data(), 1, out.line.size(), stderr);
    } else {
      std::fwrite(out.line.data(), 1, out.line.size(), stdout);
    }
  };
  // The run is the command's last work: its workers are left waiting for
  // the process to end, and the model stays loaded until then.
  if (!RecogniseFiles(args.positional, settings, threads, load, write, [] { std::fflush(stdout); }, &error,
                      true)) {
    if (models_failed) return kExitModels;
    PrintError(error);
    ReleaseModels(&loaded);
    return kExitFailed;
  }
  return any_failed ? kExitFailed : kExitOk;
}

}  // namespace zishi_cli
