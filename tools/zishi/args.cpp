// Command-line options of the subcommands.
#include "args.h"

#include <cerrno>
#include <cstdlib>

namespace zishi_cli {

// Splits command-line arguments into options and positionals, and reads whole numbers out of text.
// ParseArgs checks names against the caller's specs but stores values as uninterpreted strings;
// the number readers signal bad text only by returning false, so the caller words the message.
std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and single-dash words such as "-x" count as positional.
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inline_value = false;
    // Only the first '=' splits, so "--models=a=b" gives the value "a=b".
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
    if (spec == nullptr) {
      *error = "unknown option --" + name;
      return false;
    }
    if (spec->takes_value && !inline_value) {
      if (i + 1 >= args.size()) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is consumed whatever it looks like, even "--"; advancing i keeps it from
      // being parsed again.
      value = args[++i];
    } else if (!spec->takes_value && inline_value) {
      *error = "option --" + name + " takes no value";
      return false;
    }
    out->options[name] = value;
  }
  return true;
}

bool ParseInt(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != 0 || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseIntList4(const std::string& text, long out[4]) {
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    size_t comma = text.find(',', start);
    bool last = k == 3;
    // A comma must follow the first three parts and not the fourth: "1,2,3" fails at k = 2,
    // "1,2,3,4,5" at k = 3.
    if (last != (comma == std::string::npos)) return false;
    std::string part = text.substr(start, last ? std::string::npos : comma - start);
    // On failure the entries already read stay written in out.
    if (!ParseInt(part, -2147483647L - 1, 2147483647L, &out[k])) return false;
    start = comma + 1;
  }
  return true;
}

}  // namespace zishi_cli
