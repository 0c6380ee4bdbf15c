// The command line of one command: its options, each with a fixed number of
// values, and the words that are not options.
#ifndef RESDAT_ARGS_H
#define RESDAT_ARGS_H

#include <map>
#include <string>
#include <vector>

struct Parsed {
  std::vector<std::string> words;
  std::map<std::string, std::vector<std::vector<std::string>>> options; // each use's values
  bool Has(const std::string &name) const { return options.count(name) != 0; }
  // The values of the last use of name.
  const std::vector<std::string> &Last(const std::string &name) const {
    return options.at(name).back();
  }
  std::string One(const std::string &name, const std::string &fallback = "") const {
    return Has(name) ? Last(name).at(0) : fallback;
  }
};

// known: option name (with its dashes) and the count of values it takes.
// "--name=value" is accepted for one-value options, "--" ends the options,
// and "-" is a word. False, with the message in why, for an unknown option
// or missing values.
bool ParseArgs(const std::vector<std::string> &args, const std::map<std::string, int> &known,
               Parsed *out, std::string *why);

#endif
