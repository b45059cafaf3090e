// Command-line options of the subcommands: "--name VALUE", "--name=VALUE",
// flags "--name", "-h" for "--help", positional arguments ("-" among them:
// standard input or output), and "--" to end the options.
#ifndef ZISHI_TOOLS_COMMON_ARGS_H
#define ZISHI_TOOLS_COMMON_ARGS_H

#include <map>
#include <string>
#include <vector>

namespace zishi_cli {

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takes_value;
  const char* help = "";             // what it does, one sentence, for --help and the manual
  const char* value_name = nullptr;  // the value's name in the help ("DIR"); null: "VALUE"
};

struct ParsedArgs {
  std::map<std::string, std::string> options;  // flags map to ""; the last value given
  std::map<std::string, std::vector<std::string>> repeated;  // every value, in order
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // Every value of an option that may be given more than once, in order.
  std::vector<std::string> GetAll(const std::string& name) const {
    auto it = repeated.find(name);
    return it == repeated.end() ? std::vector<std::string>() : it->second;
  }
};

// Parses args against the specs; an unknown option (named in the error), a
// missing value or a value given to a flag is an error.  "-h" stands for
// "--help" when the specs have it; "-" is a positional argument; any other
// argument that starts with "-" and is not a number is an unknown option.  A
// later repetition of an option replaces the earlier value for Get; GetAll
// has them all.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error);

// The help of a command: its usage, then one entry per option with its
// description ("--help" is always listed).  The manual pages are made from
// the same text.
std::string FormatHelp(const std::string& usage, const std::vector<OptionSpec>& specs);

// Reads a whole decimal number in [low, high].
bool ParseInt(const std::string& text, long low, long high, long* out);

// Parses a command's arguments and reports as every command does.  Returns
// true when the command should go on; otherwise *exit_status is set: 2 after
// "PROGRAM: ERROR" and the usage on standard error, 0 after the help
// (FormatHelp) on standard output for -h / --help.
bool ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<OptionSpec>& specs, const std::string& usage,
                      ParsedArgs* out, int* exit_status);

// Reads a decimal number (with a fraction or an exponent) in [low, high].
bool ParseDouble(const std::string& text, double low, double high, double* out);

// Reads the option's value, when it is given, as a whole decimal number in
// [low, high] into *out; otherwise false with "--NAME wants WANTS" in error.
// An absent option leaves *out as it is.
bool ReadIntOption(const ParsedArgs& args, const std::string& name, long low, long high, const std::string& wants,
                   int* out, std::string* error);

// Reads "A,B,..." as whole decimal numbers, each in [low, high]; false (and
// nothing in out) when any is not.
bool ParseIntList(const std::string& text, long low, long high, std::vector<long>* out);

// Reads "A,B,C,D" as four decimal numbers.
bool ParseIntList4(const std::string& text, long out[4]);

}  // namespace zishi_cli

#endif  // ZISHI_TOOLS_COMMON_ARGS_H
