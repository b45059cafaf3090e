// Helpers of the command's tests: running the command, a small JSON reader,
// rendered test images and a random test model.
#include "cli_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "image_io.h"
#include "support/model_writer.h"
#include "text.h"

#if defined(ZISHI_HAVE_RENDER)
#include "render/render.h"
#endif

// POSIX leaves the declaration of environ to the program. It is passed on when spawning, so the
// child sees the environment of the tests.
extern char** environ;

namespace zishi_cli_test {
namespace {

// mkstemp writes the chosen name over the X's, so the name must be a writable array. The file
// exists from then on and only its name is needed, since the child opens it anew; the descriptor
// is therefore closed at once.
std::string TempName() {
  char name[] = "/tmp/zishi-cli-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  return name;
}

// A reader over one JSON text.
struct JsonReader {
  // The text is held by reference and must outlive the reader. The index i is that of the next
  // unread byte and never passes the end.
  const std::string& s;
  size_t i = 0;
  std::string error;

  void Space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // It returns false every time, so callers can write "return Fail(...)". Only the first message
  // is kept, with the position where reading stopped.
  bool Fail(const std::string& what) {
    if (error.empty()) error = what + " at " + std::to_string(i);
    return false;
  }
  // A text that ends early, such as "tru", compares as unequal because compare() shortens the
  // range to what is left, so no length check is needed.
  bool Literal(const char* word) {
    size_t n = std::string(word).size();
    if (s.compare(i, n, word) != 0) return Fail("bad literal");
    i += n;
    return true;
  }
  // The length is checked once for all four digits, and 99 marks a byte that is not a hex digit.
  // The digits 4e2d give 0x4E2D.
  bool Hex4(unsigned* out) {
    if (i + 4 > s.size()) return Fail("short escape");
    *out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i++];
      unsigned d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
      if (d == 99) return Fail("bad hex digit");
      *out = *out * 16 + d;
    }
    return true;
  }
  // Appends the decoded string to out and leaves i after the closing quote. Bytes outside escapes
  // are copied as they are, without a check that they form valid UTF-8.
  bool String(std::string* out) {
    if (i >= s.size() || s[i] != '"') return Fail("expected a string");
    ++i;
    while (i < s.size() && s[i] != '"') {
      // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
      // signed, and the test for control characters would refuse them.
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') {
        out->push_back(s[i++]);
        continue;
      }
      ++i;
      if (i >= s.size()) return Fail("short escape");
      char e = s[i++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(&code)) return false;
          // Lone surrogates are kept as their three-byte forms.
          if (code < 0x80) {
            out->push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            // Two-byte form: U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            // Three-byte form: U+4E2D gives E4, B8 and AD. Four hex digits end at U+FFFF, so no
            // longer form is needed here.
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default: return Fail("bad escape");
      }
    }
    if (i >= s.size()) return Fail("unterminated string");
    ++i;
    return true;
  }
  // The extent of the number is found by the JSON grammar before strtod sees it, because strtod
  // alone would also take forms such as "+1", "0x10" or "inf".
  bool Number(double* out) {
    size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return Fail("bad number");
    // A leading zero stands alone. For "012" the number ends after the 0, and the caller then
    // refuses the "12" that follows.
    if (s[i] == '0') {
      ++i;
    } else {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return Fail("bad fraction");
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return Fail("bad exponent");
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    *out = std::strtod(s.substr(start, i - start).c_str(), nullptr);
    return true;
  }
  // Reads one value by recursive descent. Space before the value is skipped here, space after it
  // is left to the caller. Text, items and members are appended, so out must be a fresh Json, as
  // ParseJson and the two loops below provide.
  bool Value(Json* out) {
    Space();
    if (i >= s.size()) return Fail("expected a value");
    char c = s[i];
    if (c == '{') {
      out->type = Json::kObject;
      ++i;
      Space();
      // The empty object is handled before the loop, so the loop can demand a member after every
      // comma; {"a":1,} fails with "expected a string".
      if (i < s.size() && s[i] == '}') {
        ++i;
        return true;
      }
      for (;;) {
        Space();
        std::string key;
        if (!String(&key)) return false;
        Space();
        if (i >= s.size() || s[i] != ':') return Fail("expected ':'");
        ++i;
        Json member;
        if (!Value(&member)) return false;
        // A repeated key is stored again and not merged: Keys() shows both, while operator[] finds
        // the first.
        out->members.emplace_back(key, member);
        Space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') {
          ++i;
          return true;
        }
        return Fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      out->type = Json::kArray;
      ++i;
      Space();
      if (i < s.size() && s[i] == ']') {
        ++i;
        return true;
      }
      for (;;) {
        Json item;
        // After a comma a value must follow: for [1,] the bracket reaches Number() and is refused
        // as "bad number".
        if (!Value(&item)) return false;
        out->items.push_back(item);
        Space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') {
          ++i;
          return true;
        }
        return Fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      out->type = Json::kString;
      return String(&out->text);
    }
    if (c == 't' || c == 'f') {
      out->type = Json::kBool;
      out->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->type = Json::kNull;
      return Literal("null");
    }
    // Whatever starts with none of the characters above is tried as a number, so a stray character
    // is reported as "bad number".
    out->type = Json::kNumber;
    return Number(&out->number);
  }
};

}  // namespace

// A variable that is set but empty counts as not set.
std::string ZishiExecutable() {
  const char* other = std::getenv("ZISHI_TEST_EXECUTABLE");
  return other != nullptr && other[0] != 0 ? other : ZISHI_EXECUTABLE;
}

// Output goes to two temporary files and not through pipes, so a child that prints a lot cannot
// block on a full pipe while this process waits for it.
CommandResult RunProgram(const std::vector<std::string>& argv_in, const char* input) {
  CommandResult result;
  std::string out_path = TempName();
  std::string err_path = TempName();
  std::vector<std::string> all = argv_in;
  for (std::string& a : all) {
    if (a == "{zishi}") a = ZishiExecutable();
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not be changed or resized until the
  // child has been spawned. The list ends with a null pointer, as exec requires.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without an input file the child reads end of file at once and cannot wait for the terminal of
  // the test run.
  posix_spawn_file_actions_addopen(&actions, 0, input != nullptr ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0600);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // The status stays at -1 when the spawn fails or the child is ended by a signal.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after waitpid has returned, when the child has written all it will
  // write.
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return result;
}

CommandResult RunZishi(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"{zishi}"};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all);
}

// The caller owns the returned process and has to reap it with waitpid. Unlike RunProgram, this
// leaves standard input inherited and does not search PATH.
int StartZishi(const std::vector<std::string>& args) {
  std::vector<std::string> all = {ZishiExecutable()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The value of pid is unspecified after a failed spawn, so it is set back to -1.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returning a shared null value for a missing key lets lookups be chained without checks: its own
// members are empty, so a further key gives null again. The reference to a found member lives only
// as long as this value.
const Json& Json::operator[](const std::string& key) const {
  static const Json kNullValue;
  for (const auto& m : members) {
    if (m.first == key) return m.second;
  }
  return kNullValue;
}

std::vector<std::string> Json::Keys() const {
  std::vector<std::string> keys;
  for (const auto& m : members) keys.push_back(m.first);
  return keys;
}

// On failure out may hold the part read so far, and error is written in that case only. Space may
// follow the value, but a second value, as in "1 2", is an error.
bool ParseJson(const std::string& text, Json* out, std::string* error) {
  JsonReader reader{text, 0, ""};
  *out = Json();
  bool ok = reader.Value(out);
  if (ok) {
    reader.Space();
    if (reader.i != text.size()) ok = reader.Fail("text after the value");
  }
  if (!ok) *error = reader.error;
  return ok;
}

// The newline at the end adds no empty line: "a\nb\n" gives two lines, and empty output gives
// none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

namespace {
// Gives the first path this process may read.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    if (access(p, R_OK) == 0) return p;
  }
  return "";
}
}  // namespace

std::string SimplifiedFont() {
  return FirstExisting({"/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf"});
}

std::string TraditionalFont() {
  return FirstExisting({"/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf"});
}

#if defined(ZISHI_HAVE_RENDER)
namespace {
bool WriteBitmap(const zishi_tools::Bitmap1& bitmap, const std::string& path) {
  zishi_cli::GreyImage grey;
  grey.width = bitmap.width;
  grey.height = bitmap.height;
  grey.level.resize(size_t(bitmap.width) * bitmap.height);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      grey.level[size_t(y) * bitmap.width + x] = bitmap.Ink(x, y) ? 0 : 255;
    }
  }
  std::string error;
  return zishi_cli::WriteGreyPng(path, grey, &error);
}
}  // namespace

bool RenderCharacterPng(const std::string& font_path, char32_t code, int px, const std::string& path) {
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(font_path, 0, &font)) return false;
  zishi_tools::Bitmap1 bitmap;
  zishi_tools::RenderOptions options;
  options.margin = 4;
  bool ok = zishi_tools::RenderGlyph(font, code, px, options, &bitmap);
  // The font is released before the result is looked at, so a glyph that cannot be rendered does
  // not leak it. A failed LoadFont returns earlier, without a release.
  zishi_tools::ReleaseFont(&font);
  return ok && WriteBitmap(bitmap, path);
}

bool RenderTextPng(const std::string& font_path, const std::u32string& text, int px, bool vertical,
                   const std::string& path) {
  zishi_tools::Font font;
  if (!zishi_tools::LoadFont(font_path, 0, &font)) return false;
  zishi_tools::Bitmap1 bitmap;
  bool ok = zishi_tools::RenderText(font, text, px, vertical, &bitmap);
  zishi_tools::ReleaseFont(&font);
  return ok && WriteBitmap(bitmap, path);
}
#else
// In a build without the renderer these return false, so a test that asserts on them fails at that
// point.
bool RenderCharacterPng(const std::string&, char32_t, int, const std::string&) { return false; }
bool RenderTextPng(const std::string&, const std::u32string&, int, bool, const std::string&) {
  return false;
}
#endif

std::string ReadFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // This is the state right after opening, so an empty file that exists gives "" with exists set
  // to true.
  if (exists != nullptr) *exists = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteTestModel(int kind, const std::string& dir) {
  zishi_test::ModelSpec spec = zishi_test::MakeRandomModel(kind, 2, 11);
  zishi_test::WriteModelFiles(spec, dir);
}

}  // namespace zishi_cli_test
