// Command-line options in the conventions of this tool: one or two leading
// dashes, "-name value" or "-name=value", parsing stops at the first
// argument that is not an option, the last of a repeated option wins.
// A switch takes no value ("-name", or "-name=true|false"); a list option
// keeps every value given, in order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvel::cli {

struct OptionDef {
  enum Kind { Text, Switch, List };
  std::string name;
  std::string usage;
  Kind kind = Text;
  std::string valueName = "string";  // how the listing names the value
};

struct ParseOutcome {
  enum Kind { Ok, Help, Error } kind = Ok;
  std::string message;                        // the parser's error, for Error
  std::map<std::string, std::string> values;  // every defined option, "" when not given;
                                              // a switch "true" or "false" when given
  std::map<std::string, std::vector<std::string>> lists;  // every list option's values, in order
  std::vector<std::string> rest;              // arguments after the options
};

ParseOutcome parseOptions(const std::vector<OptionDef>& defs, const std::vector<std::string>& args);

// "Usage of <program>:" and each option, sorted by name, with its usage text.
std::string usageText(const std::string& program, const std::vector<OptionDef>& defs);

// The options of migrate, in definition order.
const std::vector<OptionDef>& migrateOptions();

// The message for arguments left after the options ("" when there are
// none): each one would otherwise be ignored together with every option
// after it.
std::string leftoverArguments(const std::vector<std::string>& rest);

// The message when two of the given source options name the same
// database: the same file, compared after resolving each path (links, "..",
// a relative path; a data folder by its <app>.db), or the same PostgreSQL
// database (a URL, or the one a data folder's config.xml names); also when
// -report-json names a source's file. "" when every database is given once.
std::string sameSourceFile(const std::vector<OptionDef>& defs, const std::map<std::string, std::string>& values);

// The message when a source option names the target database itself
// (targetURL, the settled connection string); "" when none does.
std::string sourceIsTarget(const std::vector<OptionDef>& defs, const std::map<std::string, std::string>& values,
                           const std::string& targetURL);

// The connection string: the option, else DATABASE_URL, else the default.
std::string settleDatabaseURL(const std::string& option, const char* env, const std::string& fallback);

}  // namespace orvel::cli
