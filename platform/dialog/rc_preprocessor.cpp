// The preprocessor of the resource script reader: #include of the built-in
// files and of <windows.h>, #define and #undef of names without arguments,
// #ifdef, #ifndef, #else and #endif. Defined names are expanded as the
// tokens are emitted.
#include "rc_reader.h"

#include <map>

namespace {

// Limits on include nesting, on nested name expansion (which also catches self-referring
// definitions) and on the total number of emitted tokens.
const int kMaxIncludeDepth = 16;
const int kMaxExpansionDepth = 64;
const std::size_t kMaxTokens = 1u << 20;

// The names that <windows.h> gives a resource script.
struct Builtin {
  const char *name;
  uint32_t value;
};

// Loaded as one-number definitions when a script includes <windows.h>, <winresrc.h> or
// <winuser.h>. Before that include, these names are undefined.
const Builtin kWindowsNames[] = {
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_SETFONT", DS_SETFONT},
    {"LBS_NOTIFY", LBS_NOTIFY},
    {"LBS_SORT", LBS_SORT},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE},
    {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"SS_LEFT", SS_LEFT},
    {"SS_NOTIFY", SS_NOTIFY},
    {"IDOK", IDOK},
    {"IDCANCEL", IDCANCEL},
};

// Runs the main script line by line, running included files in place at their #include. The
// definitions in macros_ are shared across all files, so names defined in an included file stay
// visible after it. Tokens are appended to the caller's vector.
struct Preprocessor {
  Preprocessor(const std::vector<RcSource> &sources, std::vector<RcToken> *tokens)
      : sources_(sources), tokens_(*tokens) {}

  // Appends a token to the stream, replacing defined names by their text.
  bool emit(const RcToken &tok, int depth) {
    // Checked before every append and every expansion step, so a small definition used many times
    // cannot grow the stream without bound.
    if (tokens_.size() >= kMaxTokens) {
      return rc_fail(&error_, tok.file, tok.line, "script too large");
    }
    if (tok.kind == kIdent) {
      auto m = macros_.find(tok.text);
      if (m != macros_.end()) {
        // "#define A A" expands again and again until this depth is reached. A chain of 64
        // distinct names also stops here.
        if (depth >= kMaxExpansionDepth) {
          return rc_fail(&error_, tok.file, tok.line,
                         "definition of " + tok.text + " refers to itself");
        }
        // Each body token is copied with the file and line of the use, so parser errors point
        // where the name was written. Bodies are expanded again with the definitions current at
        // the time of use.
        for (RcToken t : m->second) {
          t.file = tok.file;
          t.line = tok.line;
          if (!emit(t, depth + 1)) {
            return false;
          }
        }
        return true;
      }
    }
    tokens_.push_back(tok);
    return true;
  }
  // Starts at 1, so the main script is never found by name. The comparison ignores case.
  const RcSource *find_source(const std::string &name) const {
    for (std::size_t i = 1; i < sources_.size(); ++i) {
      if (rc_equal_no_case(sources_[i].name, name)) {
        return &sources_[i];
      }
    }
    return nullptr;
  }
  bool directive(const RcSource &src, int line, const std::string &text, std::size_t pos,
                 std::vector<bool> *conds, int depth) {
    while (pos < text.size() && rc_is_blank(text[pos])) {
      ++pos;
    }
    std::string word;
    while (pos < text.size() && rc_is_ident_char(text[pos])) {
      word.push_back(text[pos++]);
    }
    // Text is active only when every enclosing condition is true.
    bool active = true;
    for (bool b : *conds) {
      active = active && b;
    }
    // Conditionals are tracked even in inactive sections so that nesting stays balanced. #else
    // flips only the innermost condition.
    if (word == "ifdef" || word == "ifndef" || word == "else" || word == "endif") {
      if (word == "else" || word == "endif") {
        if (conds->empty()) {
          return rc_fail(&error_, src.name, line, "#" + word + " without #if");
        }
        if (word == "endif") {
          conds->pop_back();
        } else {
          conds->back() = !conds->back();
        }
        return true;
      }
      std::vector<RcToken> args;
      if (!rc_tokenize(src.name, line, text, pos, &args, &error_)) {
        return false;
      }
      if (args.size() != 1 || args[0].kind != kIdent) {
        return rc_fail(&error_, src.name, line, "#" + word + " needs one name");
      }
      // Tests definitions made so far, including the built-in names once a Windows header has been
      // included.
      bool defined = macros_.count(args[0].text) != 0;
      conds->push_back(word == "ifdef" ? defined : !defined);
      return true;
    }
    // Rejected even inside an inactive section, since without their evaluation the nesting could
    // not be tracked.
    if (word == "if" || word == "elif") {
      return rc_fail(&error_, src.name, line, "#" + word + " is not supported");
    }
    // Every directive below takes effect only in active text.
    if (!active) {
      return true;
    }
    if (word.empty() || word == "pragma") {
      return true;
    }
    if (word == "include") {
      while (pos < text.size() && rc_is_blank(text[pos])) {
        ++pos;
      }
      char open = pos < text.size() ? text[pos] : '\0';
      char close = open == '"' ? '"' : (open == '<' ? '>' : '\0');
      // The name runs from the opening quote or angle bracket to the next matching close: #include
      // "a.h" gives a.h.
      std::size_t end = close != '\0' ? text.find(close, pos + 1) : std::string::npos;
      if (end == std::string::npos) {
        return rc_fail(&error_, src.name, line, "#include needs \"file\" or <file>");
      }
      std::string name = text.substr(pos + 1, end - pos - 1);
      if (open == '<') {
        if (rc_equal_no_case(name, "windows.h") || rc_equal_no_case(name, "winresrc.h") ||
            rc_equal_no_case(name, "winuser.h")) {
          for (const Builtin &b : kWindowsNames) {
            RcToken t;
            t.kind = kNum;
            t.value = b.value;
            t.line = 0;
            macros_[b.name] = std::vector<RcToken>(1, t);
          }
          return true;
        }
        return rc_fail(&error_, src.name, line, "unknown system header <" + name + ">");
      }
      const RcSource *inc = find_source(name);
      if (inc == nullptr) {
        return rc_fail(&error_, src.name, line, "cannot include \"" + name + "\": not built in");
      }
      // The main script is depth 0 and a file at depth 15 may not include, so this also ends
      // include cycles.
      if (depth + 1 >= kMaxIncludeDepth) {
        return rc_fail(&error_, src.name, line, "includes nested too deeply");
      }
      // The included file shares macros_ and the output, and its conditionals must close within
      // it.
      return run(*inc, depth + 1);
    }
    if (word == "define" || word == "undef") {
      while (pos < text.size() && rc_is_blank(text[pos])) {
        ++pos;
      }
      std::string name;
      while (pos < text.size() && rc_is_ident_char(text[pos])) {
        name.push_back(text[pos++]);
      }
      // A name must begin with an identifier start character, so "#define 1X" fails.
      if (name.empty() || !rc_is_ident_start(name[0])) {
        return rc_fail(&error_, src.name, line, "#" + word + " needs a name");
      }
      if (word == "undef") {
        macros_.erase(name);
        return true;
      }
      // Only a '(' directly after the name marks a macro with arguments. "#define A (1)" has a
      // space and defines A as "(1)".
      if (pos < text.size() && text[pos] == '(') {
        return rc_fail(&error_, src.name, line, "macros with arguments are not supported");
      }
      std::vector<RcToken> body;
      // The body is the rest of the line. An empty body makes the name expand to nothing.
      if (!rc_tokenize(src.name, line, text, pos, &body, &error_)) {
        return false;
      }
      // A redefinition silently replaces the earlier body.
      macros_[name] = body;
      return true;
    }
    if (word == "error") {
      return rc_fail(&error_, src.name, line, "#error" + text.substr(pos));
    }
    return rc_fail(&error_, src.name, line, "unsupported directive #" + word);
  }
  // The lines of one file: directives run, the rest emitted while every
  // enclosing condition holds.
  bool run(const RcSource &src, int depth) {
    std::string clean;
    if (!rc_strip_comments(src, &clean, &error_)) {
      return false;
    }
    std::vector<bool> conds;
    int line = 0;
    std::size_t start = 0;
    // The test uses <= so that text after the last newline, even if empty, is read as one more
    // line.
    while (start <= clean.size()) {
      std::size_t end = clean.find('\n', start);
      if (end == std::string::npos) {
        end = clean.size();
      }
      ++line;
      std::string text = clean.substr(start, end - start);
      std::size_t pos = 0;
      while (pos < text.size() && rc_is_blank(text[pos])) {
        ++pos;
      }
      if (pos < text.size() && text[pos] == '#') {
        if (!directive(src, line, text, pos + 1, &conds, depth)) {
          return false;
        }
      } else {
        bool active = true;
        for (bool b : conds) {
          active = active && b;
        }
        if (active) {
          std::vector<RcToken> toks;
          if (!rc_tokenize(src.name, line, text, pos, &toks, &error_)) {
            return false;
          }
          for (const RcToken &t : toks) {
            if (!emit(t, 0)) {
              return false;
            }
          }
        }
      }
      start = end + 1;
    }
    // A conditional left open at the end of a file is an error, even when an including file could
    // close it.
    if (!conds.empty()) {
      return rc_fail(&error_, src.name, line, "#ifdef or #ifndef not closed");
    }
    // Only the main script's line count is kept, for the end token.
    if (depth == 0) {
      last_line_ = line;
    }
    return true;
  }

  const std::vector<RcSource> &sources_;
  std::vector<RcToken> &tokens_;
  std::map<std::string, std::vector<RcToken>> macros_;
  int last_line_ = 0; // of sources[0], for the end token
  std::string error_;
};

} // namespace

// Expects at least one source, which rc_parse checks. The kEnd token appended after success is the
// one that Parser relies on to stop.
bool rc_preprocess(const std::vector<RcSource> &sources, std::vector<RcToken> *tokens,
                   std::string *error) {
  Preprocessor pre(sources, tokens);
  if (!pre.run(sources[0], 0)) {
    *error = pre.error_;
    return false;
  }
  RcToken end;
  end.kind = kEnd;
  end.value = 0;
  end.file = sources[0].name;
  end.line = pre.last_line_;
  tokens->push_back(end);
  return true;
}
