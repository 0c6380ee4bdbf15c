/*
 * Sorts a command's arguments into words and options, keeping each use of an option as its own
 * list of values, so a repeated option collects one entry per use, in order. A known option takes
 * its fixed count of values from the arguments after it, or its single value from a "--name=value"
 * form.
 */
#include "args.h"

bool ParseArgs(const std::vector<std::string> &args, const std::map<std::string, int> &known,
               Parsed *out, std::string *why) {
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      out->words.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string name = a;
    std::vector<std::string> values;
    std::size_t eq = a.find('=');
    // Only a double-dash argument is split at "=", so "-k=1" is looked up whole.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      values.push_back(a.substr(eq + 1));
    }
    auto it = known.find(name);
    if (it == known.end()) {
      *why = "unknown option " + name;
      return false;
    }
    if (!values.empty() && it->second != 1) {
      *why = "option " + name + " takes " +
             (it->second == 0 ? std::string("no value") : std::to_string(it->second) + " values");
      return false;
    }
    // An option taking no values still gets an empty entry, and that entry is what makes Has true.
    while (static_cast<int>(values.size()) < it->second) {
      if (++i >= args.size()) {
        *why = "option " + name + " needs " + std::to_string(it->second) +
               (it->second == 1 ? " value" : " values");
        return false;
      }
      values.push_back(args[i]);
    }
    out->options[name].push_back(values);
  }
  return true;
}
