// parseOptions with the options of migrate on arbitrary argument lists:
// the input split at NUL bytes, one argument per piece.
//
// Checks: every defined option has an entry; on success every value is
// empty or came from the input (a whole argument, or the text after '=' in
// one), the remaining arguments are the input's last ones, and each value
// is the last one given; help and errors only for what the input holds.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "cli/options.hpp"

namespace {

using orvel::cli::ParseOutcome;

std::string showArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += fuzzcheck::show(a) + " ";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  {
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += static_cast<char>(data[i]);
      }
    }
    if (size > 0) args.push_back(std::move(cur));
  }
  const auto& defs = orvel::cli::migrateOptions();
  const ParseOutcome out = orvel::cli::parseOptions(defs, args);
  const std::string where = showArgs(args);

  std::set<std::string> names, switches;
  for (const auto& d : defs) names.insert(d.name);
  for (const auto& d : defs)
    if (d.kind == orvel::cli::OptionDef::Switch) switches.insert(d.name);
  for (const auto& d : defs) FUZZ_CHECK(out.values.count(d.name) == 1, d.name + " missing; " + where);

  // Texts an option value may come from.
  std::set<std::string> sources{""};
  for (const auto& a : args) {
    sources.insert(a);
    if (auto eq = a.find('='); eq != std::string::npos) sources.insert(a.substr(eq + 1));
  }

  switch (out.kind) {
    case ParseOutcome::Ok: {
      FUZZ_CHECK(out.message.empty(), out.message);
      FUZZ_CHECK(out.values.size() == defs.size(), where);
      for (const auto& [name, value] : out.values) {
        FUZZ_CHECK(names.count(name) == 1, name + "; " + where);
        if (switches.count(name)) FUZZ_CHECK(value == "" || value == "true" || value == "false", name + "; " + where);
        else FUZZ_CHECK(sources.count(value) == 1, name + "=" + fuzzcheck::show(value) + "; " + where);
      }
      FUZZ_CHECK(out.rest.size() <= args.size(), where);
      const size_t used = args.size() - out.rest.size();
      for (size_t i = 0; i < out.rest.size(); ++i) FUZZ_CHECK(out.rest[i] == args[used + i], where);
      // The rest starts at an argument that is no option, or after "--".
      if (!out.rest.empty() && (used == 0 || args[used - 1] != "--")) {
        const std::string& r = out.rest.front();
        FUZZ_CHECK(r.size() < 2 || r[0] != '-', where);
      }
      // Read the used arguments again: each option's value is the last given.
      std::map<std::string, std::string> last;
      for (size_t i = 0; i < used;) {
        const std::string& a = args[i++];
        if (a == "--") {
          FUZZ_CHECK(i == used, where);
          break;
        }
        FUZZ_CHECK(a.size() >= 2 && a[0] == '-', fuzzcheck::show(a) + " taken as an option; " + where);
        std::string name = a.substr(a[1] == '-' ? 2 : 1);
        if (auto eq = name.find('='); eq != std::string::npos) {
          const std::string n = name.substr(0, eq), v = name.substr(eq + 1);
          // A switch's value is spelt as given and kept as true or false.
          if (switches.count(n)) last[n] = (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") ? "true" : "false";
          else last[n] = v;
        } else if (switches.count(name)) {
          last[name] = "true";
        } else {
          FUZZ_CHECK(i < used, where);
          last[name] = args[i++];
        }
        FUZZ_CHECK(names.count(name.substr(0, name.find('='))) == 1, where);
      }
      for (const auto& [name, value] : out.values) {
        auto it = last.find(name);
        FUZZ_CHECK(value == (it == last.end() ? std::string() : it->second), name + "; " + where);
      }
      break;
    }
    case ParseOutcome::Help: {
      bool asked = false;
      for (const auto& a : args) {
        std::string n = a.substr(a.starts_with("--") ? 2 : a.starts_with("-") ? 1 : a.size());
        n = n.substr(0, n.find('='));
        if (n == "h" || n == "help") asked = true;
      }
      FUZZ_CHECK(asked, where);
      break;
    }
    case ParseOutcome::Error: {
      const std::string& m = out.message;
      FUZZ_CHECK(m.starts_with("bad flag syntax: ") || m.starts_with("flag provided but not defined: -") ||
                     m.starts_with("flag needs an argument: -") || m.starts_with("invalid boolean value \""),
                 m);
      // The message names what the input held.
      if (m.starts_with("invalid boolean value \"")) {
        bool given = false;
        for (const auto& a : args)
          for (const auto& s : switches) given = given || a.starts_with("-" + s + "=") || a.starts_with("--" + s + "=");
        FUZZ_CHECK(given, m + "; " + where);
        break;
      }
      const std::string tail = m.substr(m.find(": ") + 2);
      bool found = false;
      for (const auto& a : args)
        if (a.find(tail.starts_with("-") && !m.starts_with("bad") ? tail.substr(1) : tail) != std::string::npos)
          found = true;
      FUZZ_CHECK(found, m + "; " + where);
      if (m.starts_with("flag needs an argument: -")) FUZZ_CHECK(names.count(tail.substr(1)) == 1, m);
      break;
    }
  }
  return 0;
}
