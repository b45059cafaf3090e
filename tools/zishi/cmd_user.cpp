// zishi user add|list|remove: the user characters of a models folder, kept in
// "scuser.dat" / "tcuser.dat" and always replaced as a whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "json.h"
#include "models.h"
#include "text.h"
#include "user_file.h"

namespace zishi_cli {
namespace {

// Implements the three user actions, add, list and remove, behind one entry point that parses and
// checks the command line before any of them runs. Add and remove share one sequence: lock the
// file, read it, change the parsed copy in memory, then write that copy back through the same
// lock, so two writers cannot lose each other's changes. The parsed file holds codes and templates
// in parallel, and a slot found by code indexes both. List only reads and takes no lock.
const char kUserUsage[] =
    "usage: zishi user add [--kind 0|1|5|10] [--models DIR] [--threshold T] --char C IMAGE...\n"
    "       zishi user list [--kind 0|1|5|10] [--models DIR] [--json]\n"
    "       zishi user remove [--kind 0|1|5|10] [--models DIR] --char C\n"
    "Manages the user characters of a models folder: add recognises the images of a\n"
    "character and stores their mean as its template; list shows them; remove takes one out.\n";

// How long a writer waits for another one to finish with the same file.
constexpr int kLockTimeoutMs = 60000;

// Formats the code with at least four hex digits, so 0x41 gives U+0041 and 0x4E00 gives U+4E00. A
// 16-bit code needs at most seven bytes with the terminator, well within buf.
std::string Describe(uint16_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
  return CodeLabel(code) + " (" + buf + ")";
}

// The user files a list or remove looks at: the kind's family, or both.
struct UserTarget {
  int kind;
  std::string path;
};

// With --kind there is one target. Without it the kind argument is ignored and kinds 0 and 1 are
// both returned, in that order. A --models folder serves every kind, while the default folder is
// looked up per kind. Nothing here checks that a path exists, so callers must handle absent files.
std::vector<UserTarget> Targets(const ParsedArgs& args, int kind) {
  std::vector<int> kinds;
  if (args.Has("kind")) {
    kinds.push_back(kind);
  } else {
    kinds = {0, 1};
  }
  std::vector<UserTarget> targets;
  for (int k : kinds) {
    std::string dir = args.Has("models") ? args.Get("models") : DefaultModelsDir(k);
    targets.push_back(UserTarget{k, UserFilePath(dir, k)});
  }
  return targets;
}

// Recognises each image, averages the reduced vectors into one template and stores it under code.
// The cheap refusals (no image, no folder, damaged or full file) come before the models are
// loaded, and the file is written only after all the images have succeeded.
int AddCharacter(const ParsedArgs& args, int kind, uint16_t code, int threshold) {
  if (args.positional.empty()) {
    PrintError("no image given");
    return kExitUsage;
  }
  const std::string dir = args.Has("models") ? args.Get("models") : DefaultModelsDir(kind);
  const std::string path = UserFilePath(dir, kind);
  std::string error;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    PrintError("models directory " + dir + " does not exist");
    return kExitModels;
  }
  // The lock is held from the read to the replacement.
  UserFileLock lock;
  if (!lock.Acquire(path, kLockTimeoutMs, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  UserFile file;
  // Only a damaged file stops the command. An absent one goes on, so the first add can create it.
  if (ReadUserFile(lock.target(), &file, &error) == UserFileStatus::kDamaged) {
    PrintError(error + "; nothing was changed");
    return kExitFailed;
  }
  int slot = FindUserCode(file, code);
  // Capacity matters only for a new code: replacing the template of a character already present
  // works even when the file is full.
  if (slot < 0 && file.codes.size() >= static_cast<size_t>(zishi::kUserCapacity)) {
    PrintError(path + " already holds " + std::to_string(zishi::kUserCapacity) +
               " characters; nothing was changed");
    return kExitFailed;
  }
  LoadedModel loaded;
  if (!LoadModels(kind, dir, &loaded, &error)) {
    PrintError(error);
    return kExitModels;
  }

  // Every sample must be read and hold ink before anything is written.
  std::vector<std::array<float, zishi::kReducedDim>> samples;
  zishi::RecogWork work;
  // The work struct starts as all zero bytes before AllocateRecogWork fills it in.
  std::memset(&work, 0, sizeof work);
  if (!zishi::AllocateRecogWork(loaded.model(), &work)) {
    PrintError("cannot allocate the recognition tables");
    ReleaseModels(&loaded);
    return kExitFailed;
  }
  int status = kExitOk;
  for (const std::string& image : args.positional) {
    int32_t rc = RC_OK;
    CharOutcome outcome;
    // An allocation failure in here becomes a result code, so that the loop ends through the
    // release calls below instead of unwinding past them.
    try {
      Bitmap bitmap;
      rc = LoadBinaryImage(image, threshold, &bitmap, &error);
      Box box;
      box.bottom = bitmap.height;
      box.right = bitmap.width;
      // A readable image can still come out blank: a threshold of 0, for example, turns no pixel
      // into ink. It is refused here, before recognition.
      if (rc == RC_OK && !BoxHasInk(bitmap, box)) {
        rc = kRcNoInk;
        error = "the image holds no ink";
      }
      if (rc == RC_OK) {
        RecognizeBox(loaded.model(), &work, bitmap, box, kind, 0, false, &outcome);
        rc = outcome.rc;
        error = outcome.error;
      }
    } catch (const std::bad_alloc&) {
      rc = RC_NO_MEMORY;
      error = "out of memory";
    }
    if (rc != RC_OK) {
      PrintError(PlainName(image) + ": " + error + " (" + ResultCodeName(rc) + "); nothing was changed");
      status = kExitFailed;
      // The first bad image ends the loop, and the samples already collected are dropped with it.
      break;
    }
    std::array<float, zishi::kReducedDim> sample;
    // The byte count comes from outcome.reduced, so that array must not be larger than kReducedDim
    // floats.
    std::memcpy(sample.data(), outcome.reduced, sizeof outcome.reduced);
    samples.push_back(sample);
  }
  // Reached on success and on failure alike. The samples are copies, so they stay usable after the
  // work and the model are released.
  zishi::ReleaseRecogWork(&work);
  ReleaseModels(&loaded);
  if (status != kExitOk) return status;

  Template mean;
  if (!MeanTemplate(samples, &mean, &error)) {
    PrintError(error + "; nothing was changed");
    return kExitFailed;
  }
  // A replacement takes the mean of this command's images alone; the old template is not blended
  // in. A new character is appended to both vectors to keep their indexes matched.
  if (slot >= 0) {
    file.templates[slot] = mean;
  } else {
    file.codes.push_back(code);
    file.templates.push_back(mean);
  }
  if (!ReplaceUserFile(lock, SerializeUserFile(file), &error)) {
    PrintError(error + "; nothing was changed");
    return kExitWrite;
  }
  std::printf("%s %s %s %s from %zu image%s; %zu user character%s\n", slot >= 0 ? "replaced" : "added",
              Describe(code).c_str(), slot >= 0 ? "in" : "to", PlainName(path).c_str(), samples.size(),
              samples.size() == 1 ? "" : "s",
              file.codes.size(), file.codes.size() == 1 ? "" : "s");
  return kExitOk;
}

// Without --kind the character is taken out of both families' files where present, each under its
// own lock. Files lacking it are skipped, and it is an error only if no file had it.
int RemoveCharacter(const ParsedArgs& args, int kind, uint16_t code) {
  bool found = false;
  for (const UserTarget& target : Targets(args, kind)) {
    std::string error;
    // No user file without its folder.
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link whose target is missing does not count
    // as absent here.
    if (lstat(target.path.c_str(), &st) != 0 && errno == ENOENT) continue;
    UserFileLock lock;
    if (!lock.Acquire(target.path, kLockTimeoutMs, &error)) {
      PrintError(error);
      return kExitFailed;
    }
    UserFile file;
    UserFileStatus status = ReadUserFile(lock.target(), &file, &error);
    if (status == UserFileStatus::kDamaged) {
      PrintError(error + "; nothing was changed");
      return kExitFailed;
    }
    // The file may have gone between the lstat and the lock, so an absent status is treated as the
    // character not being found.
    int slot = status == UserFileStatus::kRead ? FindUserCode(file, code) : -1;
    if (slot < 0) continue;
    found = true;
    // The same slot is erased from both vectors; erasing from one alone would pair later codes
    // with the wrong templates.
    file.codes.erase(file.codes.begin() + slot);
    file.templates.erase(file.templates.begin() + slot);
    // Without characters the file goes: a folder that had no user file before
    // the first add has none after the last remove.
    if (file.codes.empty()) {
      if (!ClearUserFile(target.path, lock, &error)) {
        PrintError(error);
        return kExitWrite;
      }
    } else if (!ReplaceUserFile(lock, SerializeUserFile(file), &error)) {
      PrintError(error + "; nothing was changed");
      return kExitWrite;
    }
    std::printf("removed %s from %s; %zu user character%s\n", Describe(code).c_str(),
                PlainName(target.path).c_str(), file.codes.size(), file.codes.size() == 1 ? "" : "s");
  }
  if (!found) {
    PrintError(Describe(code) + " is not a user character");
    return kExitFailed;
  }
  return kExitOk;
}

int ListCharacters(const ParsedArgs& args, int kind) {
  int status = kExitOk;
  int shown = 0;
  for (const UserTarget& target : Targets(args, kind)) {
    std::string error;
    UserFile file;
    UserFileStatus read = ReadUserFile(target.path, &file, &error);
    if (read == UserFileStatus::kDamaged) {
      PrintError(error);
      // A damaged file sets the exit status but does not keep the other file from being listed.
      status = kExitFailed;
      continue;
    }
    // Without --kind only the files that exist are shown.
    if (read == UserFileStatus::kAbsent && !args.Has("kind")) continue;
    // An absent file named by --kind gets here too and is shown with zero characters.
    ++shown;
    if (args.Has("json")) {
      std::string out = "{";
      AppendJsonFile(target.path, &out);
      out += ",\"characters\":[";
      for (size_t i = 0; i < file.codes.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"char\":";
        AppendJsonCode(file.codes[i], &out);
        // The code is written in decimal, so U+4E00 appears as 19968.
        out += ",\"code\":" + std::to_string(file.codes[i]) + "}";
      }
      out += "]}";
      std::printf("%s\n", out.c_str());
      continue;
    }
    std::printf("%s: %zu user character%s\n", PlainName(target.path).c_str(), file.codes.size(),
                file.codes.size() == 1 ? "" : "s");
    for (uint16_t code : file.codes) std::printf("  %s\n", Describe(code).c_str());
  }
  // Said only in text mode and when nothing was damaged; with --json, having no files prints
  // nothing.
  if (shown == 0 && status == kExitOk && !args.Has("json")) std::printf("no user file\n");
  return status;
}

}  // namespace

// Picks the option list by action, parses, validates, then dispatches. Bad values print the error
// and the usage and return kExitUsage before any user file is touched.
int RunUserCommand(const std::vector<std::string>& argv) {
  const OptionSpec char_option = {"char", true, "the character, or its code as U+XXXX or 0xXXXX", "C"};
  if (argv.empty() || argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
    // A bare command is a usage error on standard error, whereas asking for help prints to
    // standard output and succeeds.
    if (argv.empty()) {
      std::fputs(kUserUsage, stderr);
      return kExitUsage;
    }
    std::fputs(FormatHelp(kUserUsage, {kKindOption, kModelsOption, char_option, kThresholdOption,
                                        {"json", false, "list: one JSON object per file"}})
                   .c_str(),
               stdout);
    return kExitOk;
  }
  const std::string action = argv[0];
  // Each action passes the parser only its own options: --char for add and remove, --threshold for
  // add, --json for list.
  std::vector<OptionSpec> specs = {kKindOption, kModelsOption};
  if (action == "add") {
    specs.push_back(char_option);
    specs.push_back(kThresholdOption);
  } else if (action == "remove") {
    specs.push_back(char_option);
  } else if (action == "list") {
    specs.push_back(kJsonOption);
  } else {
    PrintError("unknown user action \"" + action + "\" (add, list or remove)");
    std::fputs(kUserUsage, stderr);
    return kExitUsage;
  }
  ParsedArgs args;
  std::string error;
  int kind = 0;
  // -1 stays when --threshold is absent and selects Otsu's threshold for each image.
  int threshold = -1;
  uint16_t code = 0;
  int exit_status = kExitOk;
  if (!ParseCommandArgs(std::vector<std::string>(argv.begin() + 1, argv.end()), specs, kUserUsage,
                        &args, &exit_status)) {
    return exit_status;
  }
  // The checks from here on stop at the first failure, so error holds the message of that one.
  bool ok = ReadKindOption(args, &kind, &error) && ReadThresholdOption(args, &threshold, &error);
  if (ok && action != "list") {
    if (!args.Has("char")) {
      error = "--char is needed";
      ok = false;
    } else {
      ok = ParseCharArgument(args.Get("char"), &code, &error);
    }
  }
  // Only add takes positional arguments, its images; for list and remove a stray word is refused
  // rather than ignored.
  if (ok && action != "add" && !args.positional.empty()) {
    error = "unexpected argument \"" + args.positional[0] + "\"";
    ok = false;
  }
  if (!ok) {
    PrintError(error);
    std::fputs(kUserUsage, stderr);
    return kExitUsage;
  }
  if (action == "add") return AddCharacter(args, kind, code, threshold);
  if (action == "remove") return RemoveCharacter(args, kind, code);
  return ListCharacters(args, kind);
}

}  // namespace zishi_cli
