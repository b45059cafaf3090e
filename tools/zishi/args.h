// Command-line options of the subcommands: "--name VALUE", "--name=VALUE",
// flags "--name", positional arguments, and "--" to end the options.
#ifndef ZISHI_TOOLS_ZISHI_ARGS_H
#define ZISHI_TOOLS_ZISHI_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace zishi_cli {

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takes_value;
};

struct ParsedArgs {
  std::map<std::string, std::string> options;  // flags map to ""
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};

// Parses args against the specs; an unknown option or a missing value is an
// error.  A later repetition of an option replaces the earlier value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error);

// Reads a whole decimal number in [low, high].
bool ParseInt(const std::string& text, long low, long high, long* out);

// Reads "A,B,C,D" as four decimal numbers.
bool ParseIntList4(const std::string& text, long out[4]);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_ZISHI_ARGS_H
