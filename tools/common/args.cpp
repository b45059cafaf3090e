// Command-line options of the subcommands.
#include "common/args.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zishi_cli {
namespace {

// Fallback for specs without a help entry of their own, so --help parses for every command.
// FormatHelp also knows this entry by its address when it adds "-h, ".
const OptionSpec kHelpSpec = {"help", false, "show this help and exit"};

// Looks only at the character after the minus, so "-5", "-.5" and a list such as "-1,2,3,4" become
// positional arguments instead of unknown options.
bool LooksLikeNumber(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' && ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

// Breaks text into lines of at most width characters (counted in bytes, the
// descriptions are ASCII), each after indent spaces but the first.
std::string Wrap(const std::string& text, size_t indent, size_t first_used, size_t width) {
  std::string out;
  size_t used = first_used;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    // used is the current column, and used == indent means the line is still empty, so a word too
    // long for any line is written whole instead of being moved down again. With width 79, a
    // 10-letter word at column 68 still fits (68 + 1 + 10 = 79); at column 69 it starts a new
    // line.
    if (used > indent && used + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      used = indent;
    } else if (used > indent) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

// On failure, out keeps whatever was read before the bad argument.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error) {
  bool options_done = false;
  out->positional.reserve(out->positional.size() + args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& given = args[i];
    // This test comes before the one for "--", so once the options are done a second "--" is
    // itself positional.
    if (options_done || given.size() < 2 || given[0] != '-' || LooksLikeNumber(given)) {
      out->positional.push_back(given);
      continue;
    }
    std::string arg = given;
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg[1] != '-') {
      if (arg != "-h") {
        *error = "unknown option " + arg;
        return false;
      }
      arg = "--help";
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    // Only the first "=" splits: "--set=a=b" gives the name "set" and the value "a=b". "--set="
    // gives an empty value, which still counts as given.
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (name == s.name) spec = &s;
    }
    if (spec == nullptr && name == kHelpSpec.name) spec = &kHelpSpec;
    if (spec == nullptr) {
      *error = "unknown option --" + name;
      return false;
    }
    if (spec->takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: in "--out --help" the value of out is
      // "--help". Advancing i keeps the loop from reading it again as an option.
      value = args[++i];
    } else if (!spec->takes_value && inline_value) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    out->options[name] = value;
    out->repeated[name].push_back(value);
  }
  return true;
}

std::string FormatHelp(const std::string& usage, const std::vector<OptionSpec>& specs) {
  // Holds pointers into specs, which outlives the call. A help entry of the caller's is left out
  // and kHelpSpec added at the end, so help is listed once and last.
  std::vector<const OptionSpec*> all;
  for (const OptionSpec& s : specs) {
    if (std::string(s.name) != kHelpSpec.name) all.push_back(&s);
  }
  all.push_back(&kHelpSpec);
  std::string out = usage;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "\noptions:\n";
  const size_t kColumn = 26;
  for (const OptionSpec* s : all) {
    std::string left = std::string("  ") + (s == &kHelpSpec ? "-h, " : "") + "--" + s->name;
    if (s->takes_value) left += std::string(" ") + (s->value_name ? s->value_name : "VALUE");
    // Keeps at least two spaces before the description. A left part of 24 characters is padded to
    // column 26; one of 25 gets its own line and the description starts below it.
    if (left.size() + 2 > kColumn) {
      out += left + '\n' + std::string(kColumn, ' ');
    } else {
      out += left + std::string(kColumn - left.size(), ' ');
    }
    out += Wrap(s->help, kColumn, kColumn, 79) + '\n';
  }
  return out;
}

bool ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<OptionSpec>& specs, const std::string& usage,
                      ParsedArgs* out, int* exit_status) {
  std::string error;
  if (!ParseArgs(args, specs, out, &error)) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), error.c_str(), usage.c_str());
    *exit_status = 2;
    return false;
  }
  // Help is looked at only after the whole line has parsed, so "--help" together with an unknown
  // option ends with the error and status 2.
  if (out->Has("help")) {
    std::fputs(FormatHelp(usage, specs).c_str(), stdout);
    *exit_status = 0;
    return false;
  }
  return true;
}

bool ParseInt(const std::string& text, long low, long high, long* out) {
  // strtol would skip leading white space, so it is refused here; trailing characters are caught
  // by the *end test below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would reject a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseDouble(const std::string& text, double low, double high, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan". A NaN makes both range comparisons false, so without
  // isfinite it would pass.
  if (errno != 0 || *end != 0 || !std::isfinite(value) || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ReadIntOption(const ParsedArgs& args, const std::string& name, long low, long high, const std::string& wants,
                   int* out, std::string* error) {
  if (!args.Has(name)) return true;
  long value = 0;
  // low and high must lie within int, since the result is cast down to it below. *out is written
  // only after success, so a default put there by the caller survives a bad value.
  if (!ParseInt(args.Get(name), low, high, &value)) {
    *error = "--" + name + " wants " + wants;
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

bool ParseIntList(const std::string& text, long low, long high, std::vector<long>* out) {
  out->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    long value = 0;
    // An empty part fails in ParseInt, so "", "1,,2" and "1,2," are all refused, and a successful
    // list has at least one number.
    if (!ParseInt(part, low, high, &value)) {
      out->clear();
      return false;
    }
    out->push_back(value);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool ParseIntList4(const std::string& text, long out[4]) {
  std::vector<long> values;
  // The limits are those of a 32-bit integer, the lowest written as a subtraction because
  // 2147483648 does not fit a 32-bit long. out is filled only once all four numbers have parsed.
  if (!ParseIntList(text, -2147483647L - 1, 2147483647L, &values) || values.size() != 4) return false;
  for (int k = 0; k < 4; ++k) out[k] = values[k];
  return true;
}

}  // namespace zishi_cli
