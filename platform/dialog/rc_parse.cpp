// Reads the dialog templates of a resource script. The script is the one
// the Windows build hands to the resource compiler, so this follows the
// compiler's rules for what it accepts: keywords in any case, C comments,
// a small preprocessor, "" or \" for a quote inside a string, styles as
// C expressions over the names of <windows.h>.
#include "rc_parse.h"
#include "rc_resources.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace {

// Depth 0 is the main script. An #include is refused once depth + 1 reaches 16, so files nest at
// most 16 deep, and a file that includes itself stops here.
const int kMaxIncludeDepth = 16;
// Bounds nested expansion, so #define A A fails after 64 steps instead of recursing without end.
const int kMaxExpansionDepth = 64;
// 1 << 20 = 1048576 tokens at most, which bounds the stream even when each definition expands to
// several copies of the previous one.
const std::size_t kMaxTokens = 1u << 20;

// kEnd is used only for the sentinel that Read appends after preprocessing.
enum TokKind { kNum, kStr, kIdent, kPunct, kEnd };

// file and line are those of the use site; tokens expanded from a definition take the position of
// the name they replace.
struct Token {
  TokKind kind;
  std::string text; // identifier, decoded string or punctuation character
  uint32_t value;   // number
  std::string file;
  int line;
};

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string &a, const char *b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

bool EqualNoCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && EqualNoCase(a, b.c_str()) && a.find('\0') == std::string::npos;
}

std::string Upper(std::string s) {
  for (char &c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || IsDigit(c);
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Returns -1 for a character that is not a hex digit, so callers test for >= 0.
int HexValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The names that <windows.h> gives a resource script.
struct Builtin {
  const char *name;
  uint32_t value;
};

// These become one-token number definitions only when the script includes <windows.h>,
// <winresrc.h> or <winuser.h>. Without such an include, WS_POPUP ends the parse as an unknown
// name.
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

// Read first runs Preprocess, which strips comments, splits lines, handles directives, tokenizes
// and expands names through Emit into tokens_. It then parses dialogs from tokens_ with Peek and
// Next moving pos_. Every failure goes through Fail into error_, where the first message wins.
// tokens_ and pos_ are never reset, so each Reader reads once.
class Reader {
public:
  // Only a reference is kept; the sources must outlive the Reader.
  explicit Reader(const std::vector<RcSource> &sources) : sources_(sources) {}

  bool Read(std::vector<RcDialog> *dialogs, std::string *error) {
    if (sources_.empty()) {
      *error = "no resource script";
      return false;
    }
    // Only the first source is read directly; the others are reached only through #include by
    // name.
    if (!Preprocess(sources_[0], 0)) {
      *error = error_;
      return false;
    }
    // The sentinel lets Peek always return a token, since Next never moves past it. It carries the
    // main file's last line for "at the end of the script" errors.
    Token end;
    end.kind = kEnd;
    end.value = 0;
    end.file = sources_[0].name;
    end.line = last_line_;
    tokens_.push_back(end);
    // Every top-level statement must be a dialog. Dialogs parsed before a failure stay in the
    // caller's vector.
    while (Peek().kind != kEnd) {
      RcDialog dialog;
      if (!ParseResource(&dialog)) {
        *error = error_;
        return false;
      }
      dialogs->push_back(dialog);
    }
    return true;
  }

private:
  // ---- preprocessing: files, lines, directives, macros -> tokens_ ----

  bool Fail(const std::string &file, int line, const std::string &what) {
    if (error_.empty()) {
      error_ = file + ":" + std::to_string(line) + ": " + what;
    }
    return false;
  }

  // The file's text with comments turned into blanks; line ends are kept
  // so that line numbers stay right. Strings are passed over whole.
  bool StripComments(const RcSource &src, std::string *out) {
    const std::string &t = src.text;
    out->clear();
    out->reserve(t.size());
    int line = 1;
    std::size_t i = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        out->push_back(c);
        ++i;
        while (i < t.size() && t[i] != '"' && t[i] != '\n') {
          if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n') {
            out->push_back(t[i++]);
          }
          out->push_back(t[i++]);
        }
        if (i < t.size() && t[i] == '"') {
          out->push_back(t[i++]);
        }
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
        while (i < t.size() && t[i] != '\n') {
          ++i;
        }
      } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
        int start = line;
        i += 2;
        // Replaces the comment with a blank so that the tokens around it stay apart.
        out->push_back(' ');
        for (;;) {
          if (i >= t.size()) {
            return Fail(src.name, start, "comment not closed");
          }
          if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/') {
            i += 2;
            break;
          }
          // The comment's newlines are kept so that line numbers after it still match the file.
          if (t[i] == '\n') {
            out->push_back('\n');
            ++line;
          }
          ++i;
        }
      } else {
        if (c == '\n') {
          ++line;
        }
        out->push_back(c);
        ++i;
      }
    }
    return true;
  }

  // Splits one line into tokens.
  bool Tokenize(const std::string &file, int line, const std::string &text, std::size_t pos,
                std::vector<Token> *out) {
    std::size_t n = text.size();
    while (pos < n) {
      char c = text[pos];
      if (IsBlank(c)) {
        ++pos;
        continue;
      }
      Token tok;
      tok.file = file;
      tok.line = line;
      tok.value = 0;
      // The L prefix is dropped; "" and \" both give a quote inside the text.
      if (c == '"' || ((c == 'L' || c == 'l') && pos + 1 < n && text[pos + 1] == '"')) {
        if (c != '"') {
          ++pos;
        }
        ++pos;
        tok.kind = kStr;
        bool closed = false;
        while (pos < n) {
          char s = text[pos++];
          if (s == '"') {
            if (pos < n && text[pos] == '"') {
              tok.text.push_back('"');
              ++pos;
              continue;
            }
            closed = true;
            break;
          }
          if (s != '\\' || pos >= n) {
            tok.text.push_back(s);
            continue;
          }
          char e = text[pos++];
          switch (e) {
          case 'n':
            tok.text.push_back('\n');
            break;
          case 't':
            tok.text.push_back('\t');
            break;
          case 'r':
            tok.text.push_back('\r');
            break;
          case 'a':
            tok.text.push_back('\a');
            break;
          case '\\':
          case '"':
            tok.text.push_back(e);
            break;
          case 'x': {
            int v = 0;
            int digits = 0;
            // At most two hex digits are read: "\x41B" gives 'A' and then 'B'.
            while (digits < 2 && pos < n && HexValue(text[pos]) >= 0) {
              v = v * 16 + HexValue(text[pos++]);
              ++digits;
            }
            if (digits == 0) {
              tok.text += "\\x";
            } else {
              tok.text.push_back(static_cast<char>(v));
            }
            break;
          }
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to three octal digits, masked to a byte: "\777" gives 255.
              for (int k = 0; k < 2 && pos < n && text[pos] >= '0' && text[pos] <= '7'; ++k) {
                v = v * 8 + (text[pos++] - '0');
              }
              tok.text.push_back(static_cast<char>(v & 0xFF));
            } else {
              tok.text.push_back('\\');
              tok.text.push_back(e);
            }
          }
        }
        if (!closed) {
          return Fail(file, line, "string not closed");
        }
      } else if (IsIdentStart(c)) {
        tok.kind = kIdent;
        while (pos < n && IsIdentChar(text[pos])) {
          tok.text.push_back(text[pos++]);
        }
      } else if (IsDigit(c)) {
        tok.kind = kNum;
        uint64_t v = 0;
        if (c == '0' && pos + 1 < n && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
          pos += 2;
          if (pos >= n || HexValue(text[pos]) < 0) {
            return Fail(file, line, "bad number");
          }
          while (pos < n && HexValue(text[pos]) >= 0) {
            v = v * 16 + static_cast<uint64_t>(HexValue(text[pos++]));
            // Checked at each digit: 0xFFFFFFFF passes, but a ninth nonzero hex digit fails.
            if (v > 0xFFFFFFFFu) {
              return Fail(file, line, "number too large");
            }
          }
        } else {
          while (pos < n && IsDigit(text[pos])) {
            v = v * 10 + static_cast<uint64_t>(text[pos++] - '0');
            if (v > 0xFFFFFFFFu) {
              return Fail(file, line, "number too large");
            }
          }
        }
        while (pos < n &&
               (text[pos] == 'L' || text[pos] == 'l' || text[pos] == 'U' || text[pos] == 'u')) {
          ++pos;
        }
        // A suffix in any mix of L and U is skipped. Any other letter after the digits, as in
        // "12ab", is an error.
        if (pos < n && IsIdentChar(text[pos])) {
          return Fail(file, line, "bad number");
        }
        tok.value = static_cast<uint32_t>(v);
      } else if (c == ',' || c == '|' || c == '+' || c == '-' || c == '~' || c == '(' || c == ')' ||
                 c == '{' || c == '}' || c == '&') {
        tok.kind = kPunct;
        tok.text.push_back(c);
        ++pos;
      } else {
        char buf[48];
        std::snprintf(buf, sizeof buf, "unexpected character 0x%02X",
                      static_cast<unsigned>(static_cast<unsigned char>(c)));
        return Fail(file, line, buf);
      }
      out->push_back(tok);
    }
    return true;
  }

  // Appends a token to the stream, replacing defined names by their text.
  bool Emit(const Token &tok, int depth) {
    // Checked before each token is appended or expanded, so a definition that multiplies tokens
    // also stops here.
    if (tokens_.size() >= kMaxTokens) {
      return Fail(tok.file, tok.line, "script too large");
    }
    // Only identifiers expand, keywords such as DIALOG included if they were defined; numbers,
    // strings and punctuation pass through unchanged.
    if (tok.kind == kIdent) {
      auto m = macros_.find(tok.text);
      if (m != macros_.end()) {
        if (depth >= kMaxExpansionDepth) {
          return Fail(tok.file, tok.line, "definition of " + tok.text + " refers to itself");
        }
        // Each body token is copied, so the stored body keeps its own state. The body's names are
        // expanded now, at the use: with #define A B followed by #define B 4, A still gives 4.
        for (Token t : m->second) {
          t.file = tok.file;
          t.line = tok.line;
          if (!Emit(t, depth + 1)) {
            return false;
          }
        }
        return true;
      }
    }
    tokens_.push_back(tok);
    return true;
  }

  const RcSource *FindSource(const std::string &name) const {
    // Starting at 1 keeps the main script from being included by name. The name is compared
    // without regard to case, so "resource.h" finds a source named "RESOURCE.H".
    for (std::size_t i = 1; i < sources_.size(); ++i) {
      if (EqualNoCase(sources_[i].name, name)) {
        return &sources_[i];
      }
    }
    return nullptr;
  }

  bool Directive(const RcSource &src, int line, const std::string &text, std::size_t pos,
                 std::vector<bool> *conds, int depth) {
    while (pos < text.size() && IsBlank(text[pos])) {
      ++pos;
    }
    std::string word;
    while (pos < text.size() && IsIdentChar(text[pos])) {
      word.push_back(text[pos++]);
    }
    // Code is active only if every enclosing #ifdef or #ifndef holds.
    bool active = true;
    for (bool b : *conds) {
      active = active && b;
    }
    // Conditional directives are handled even in skipped regions, so the stack stays balanced
    // across nested blocks.
    if (word == "ifdef" || word == "ifndef" || word == "else" || word == "endif") {
      if (word == "else" || word == "endif") {
        if (conds->empty()) {
          return Fail(src.name, line, "#" + word + " without #if");
        }
        if (word == "endif") {
          conds->pop_back();
        } else {
          // #else flips the innermost condition.
          conds->back() = !conds->back();
        }
        return true;
      }
      std::vector<Token> args;
      if (!Tokenize(src.name, line, text, pos, &args)) {
        return false;
      }
      if (args.size() != 1 || args[0].kind != kIdent) {
        return Fail(src.name, line, "#" + word + " needs one name");
      }
      // Uses the definitions as they stand at this line; the <windows.h> names count once that
      // header has been included.
      bool defined = macros_.count(args[0].text) != 0;
      conds->push_back(word == "ifdef" ? defined : !defined);
      return true;
    }
    // Rejected before the active test, so #if fails even inside a skipped block.
    if (word == "if" || word == "elif") {
      return Fail(src.name, line, "#" + word + " is not supported");
    }
    // Everything below applies only in active code, so an #error or unknown directive in a skipped
    // block is ignored.
    if (!active) {
      return true;
    }
    if (word.empty() || word == "pragma") {
      return true;
    }
    if (word == "include") {
      while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
      }
      char open = pos < text.size() ? text[pos] : '\0';
      // Any other opening character leaves close at '\0', and the include fails with the message
      // below.
      char close = open == '"' ? '"' : (open == '<' ? '>' : '\0');
      std::size_t end = close != '\0' ? text.find(close, pos + 1) : std::string::npos;
      if (end == std::string::npos) {
        return Fail(src.name, line, "#include needs \"file\" or <file>");
      }
      std::string name = text.substr(pos + 1, end - pos - 1);
      // System headers are never read. The three known names load the built-in values; including
      // them again reloads the same values.
      if (open == '<') {
        if (EqualNoCase(name, "windows.h") || EqualNoCase(name, "winresrc.h") ||
            EqualNoCase(name, "winuser.h")) {
          for (const Builtin &b : kWindowsNames) {
            Token t;
            t.kind = kNum;
            t.value = b.value;
            t.line = 0;
            macros_[b.name] = std::vector<Token>(1, t);
          }
          return true;
        }
        return Fail(src.name, line, "unknown system header <" + name + ">");
      }
      const RcSource *inc = FindSource(name);
      if (inc == nullptr) {
        return Fail(src.name, line, "cannot include \"" + name + "\": not built in");
      }
      if (depth + 1 >= kMaxIncludeDepth) {
        return Fail(src.name, line, "includes nested too deeply");
      }
      // The included file's tokens join the stream at this point. Its #ifdef stack is its own, so
      // a block must close in the file that opened it.
      return Preprocess(*inc, depth + 1);
    }
    if (word == "define" || word == "undef") {
      while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
      }
      std::string name;
      while (pos < text.size() && IsIdentChar(text[pos])) {
        name.push_back(text[pos++]);
      }
      // IsIdentChar also takes digits, so the first character is checked apart, as in "#define
      // 1X".
      if (name.empty() || !IsIdentStart(name[0])) {
        return Fail(src.name, line, "#" + word + " needs a name");
      }
      if (word == "undef") {
        macros_.erase(name);
        return true;
      }
      // Only a '(' right after the name makes a macro with arguments; "#define X (1|2)" has a
      // blank first and is a plain definition.
      if (pos < text.size() && text[pos] == '(') {
        return Fail(src.name, line, "macros with arguments are not supported");
      }
      std::vector<Token> body;
      // The body is stored as raw tokens and expanded at each use; a new #define replaces the old
      // body without complaint.
      if (!Tokenize(src.name, line, text, pos, &body)) {
        return false;
      }
      macros_[name] = body;
      return true;
    }
    if (word == "error") {
      // The rest of the line is appended as it is, so "#error stop" reads "#error stop".
      return Fail(src.name, line, "#error" + text.substr(pos));
    }
    return Fail(src.name, line, "unsupported directive #" + word);
  }

  bool Preprocess(const RcSource &src, int depth) {
    std::string clean;
    if (!StripComments(src, &clean)) {
      return false;
    }
    std::vector<bool> conds;
    int line = 0;
    std::size_t start = 0;
    // The <= test also handles a last line with no newline after it; text ending in "\n" gives one
    // more, empty, line, which adds nothing.
    while (start <= clean.size()) {
      std::size_t end = clean.find('\n', start);
      if (end == std::string::npos) {
        end = clean.size();
      }
      ++line;
      std::string text = clean.substr(start, end - start);
      std::size_t pos = 0;
      // Leading blanks are skipped, so "  #define" is still a directive.
      while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
      }
      if (pos < text.size() && text[pos] == '#') {
        if (!Directive(src, line, text, pos + 1, &conds, depth)) {
          return false;
        }
      } else {
        bool active = true;
        for (bool b : conds) {
          active = active && b;
        }
        if (active) {
          std::vector<Token> toks;
          if (!Tokenize(src.name, line, text, pos, &toks)) {
            return false;
          }
          for (const Token &t : toks) {
            if (!Emit(t, 0)) {
              return false;
            }
          }
        }
      }
      start = end + 1;
    }
    // line is the file's last line, the closest place to report the missing #endif.
    if (!conds.empty()) {
      return Fail(src.name, line, "#ifdef or #ifndef not closed");
    }
    // Only the main file sets last_line_, which becomes the sentinel's line.
    if (depth == 0) {
      last_line_ = line;
    }
    return true;
  }

  // ---- parsing the resource statements ----

  const Token &Peek() const { return tokens_[pos_]; }

  // The returned reference stays valid, because tokens_ no longer grows once parsing starts.
  const Token &Next() {
    const Token &t = tokens_[pos_];
    if (t.kind != kEnd) {
      ++pos_;
    }
    return t;
  }

  bool FailAt(const Token &t, const std::string &what) {
    return Fail(t.file, t.line, what + (t.kind == kEnd ? " at the end of the script" : ""));
  }

  bool IsKeyword(const Token &t, const char *word) const {
    return t.kind == kIdent && EqualNoCase(t.text, word);
  }

  bool IsPunct(const Token &t, char c) const {
    return t.kind == kPunct && t.text.size() == 1 && t.text[0] == c;
  }

  bool ExpectComma() {
    if (!IsPunct(Peek(), ',')) {
      return FailAt(Peek(), "',' expected");
    }
    Next();
    return true;
  }

  // Precedence, from weakest to strongest: | (Expression), then & (Conjunction), then + and -
  // (Sum), then numbers, parentheses and unary - or ~. So "1 | 2 & 3" is 1 | 2 = 3, and "2 + 3 &
  // 1" is 5 & 1 = 1.
  bool Primary(uint32_t *v) {
    const Token &t = Next();
    if (t.kind == kNum) {
      *v = t.value;
      return true;
    }
    if (IsPunct(t, '(')) {
      if (!Expression(v)) {
        return false;
      }
      if (!IsPunct(Peek(), ')')) {
        return FailAt(Peek(), "')' expected");
      }
      Next();
      return true;
    }
    // Unary signs nest recursively and wrap modulo 2^32: "-1" and "~0" both give 0xFFFFFFFF.
    if (IsPunct(t, '-') || IsPunct(t, '~')) {
      bool negate = IsPunct(t, '-');
      if (!Primary(v)) {
        return false;
      }
      *v = negate ? 0u - *v : ~*v;
      return true;
    }
    // A name left here was not defined by any #define or known header.
    if (t.kind == kIdent) {
      return FailAt(t, "unknown name " + t.text);
    }
    return FailAt(t, "number expected");
  }

  bool Sum(uint32_t *v) {
    if (!Primary(v)) {
      return false;
    }
    while (IsPunct(Peek(), '+') || IsPunct(Peek(), '-')) {
      bool add = IsPunct(Next(), '+');
      uint32_t r;
      if (!Primary(&r)) {
        return false;
      }
      *v = add ? *v + r : *v - r;
    }
    return true;
  }

  bool Conjunction(uint32_t *v) {
    if (!Sum(v)) {
      return false;
    }
    while (IsPunct(Peek(), '&')) {
      Next();
      uint32_t r;
      if (!Sum(&r)) {
        return false;
      }
      *v &= r;
    }
    return true;
  }

  bool Expression(uint32_t *v) {
    if (!Conjunction(v)) {
      return false;
    }
    while (IsPunct(Peek(), '|')) {
      Next();
      uint32_t r;
      if (!Conjunction(&r)) {
        return false;
      }
      *v |= r;
    }
    return true;
  }

  // A coordinate or size: a 16-bit signed number in the template.
  bool Coordinate(int *out) {
    // Taken before the expression is read, so a range error points at its first token.
    const Token &at = Peek();
    uint32_t v;
    if (!Expression(&v)) {
      return false;
    }
    // Read as signed: 0xFFFFFFFF becomes -1 and is accepted, while 40000 is out of range.
    int32_t s = static_cast<int32_t>(v);
    if (s < -32768 || s > 32767) {
      return FailAt(at, "coordinate out of range");
    }
    *out = s;
    return true;
  }

  bool Rectangle(int *x, int *y, int *cx, int *cy) {
    // Read in the order x, y, cx, cy; the chain stops at the first failure.
    return Coordinate(x) && ExpectComma() && Coordinate(y) && ExpectComma() && Coordinate(cx) &&
           ExpectComma() && Coordinate(cy);
  }

  bool StringArg(std::string *out) {
    const Token &t = Next();
    if (t.kind != kStr) {
      return FailAt(t, "string expected");
    }
    *out = t.text;
    return true;
  }

  bool ControlClass(std::string *out) {
    // The class may be a string or a bare name. A predefined class matches in any case and is
    // stored in upper case ("button" becomes "BUTTON"); other names are kept as written.
    const Token &t = Next();
    if (t.kind != kStr && t.kind != kIdent) {
      return FailAt(t, "class name expected");
    }
    // The compiler stores the predefined classes as atoms.
    static const char *const kPredefined[] = {"BUTTON",  "EDIT",      "STATIC",
                                              "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    for (const char *p : kPredefined) {
      if (EqualNoCase(t.text, p)) {
        *out = p;
        return true;
      }
    }
    *out = t.text;
    return true;
  }

  bool ParseControl(RcDialog *dialog) {
    const Token &kw = Next();
    // Only the generic CONTROL form is read: text, id, class, style, x, y, cx, cy, then an
    // optional extended style. Any other statement name is rejected as unsupported.
    if (!IsKeyword(kw, "CONTROL")) {
      return FailAt(kw, kw.kind == kIdent ? "unsupported control statement " + kw.text
                                          : "control statement expected");
    }
    RcControl c;
    uint32_t id = 0;
    uint32_t style = 0;
    if (!StringArg(&c.text) || !ExpectComma() || !Expression(&id) || !ExpectComma() ||
        !ControlClass(&c.cls) || !ExpectComma() || !Expression(&style) || !ExpectComma() ||
        !Rectangle(&c.x, &c.y, &c.cx, &c.cy)) {
      return false;
    }
    // Only the low 16 bits of the id are kept: 65537 becomes 1, and -1 becomes 65535.
    c.id = static_cast<int>(id & 0xFFFFu);
    // These two bits are always set, whatever the style expression says.
    c.style = style | WS_CHILD | WS_VISIBLE;
    c.exstyle = 0;
    // Without this trailing part, the extended style stays 0.
    if (IsPunct(Peek(), ',')) {
      Next();
      uint32_t ex;
      if (!Expression(&ex)) {
        return false;
      }
      c.exstyle = ex;
    }
    dialog->controls.push_back(c);
    return true;
  }

  bool ParseResource(RcDialog *dialog) {
    const Token &name = Next();
    // A number up to 65535 names the dialog by ordinal. A name or string sets the ordinal to -1
    // and is stored in upper case, so lookups by name ignore case.
    if (name.kind == kNum) {
      if (name.value > 0xFFFFu) {
        return FailAt(name, "resource number out of range");
      }
      dialog->ordinal = static_cast<int>(name.value);
    } else if (name.kind == kIdent || name.kind == kStr) {
      dialog->ordinal = -1;
      dialog->name = Upper(name.text);
    } else {
      return FailAt(name, "resource name expected");
    }
    const Token &type = Next();
    if (!IsKeyword(type, "DIALOG")) {
      return FailAt(type, type.kind == kIdent ? "unsupported resource type " + type.text
                                              : "resource type expected");
    }
    // Memory options of 16-bit Windows, still accepted and ignored.
    static const char *const kMemoryOptions[] = {"DISCARDABLE", "MOVEABLE", "FIXED",     "PURE",
                                                 "IMPURE",      "PRELOAD",  "LOADONCALL"};
    // Options may come in any order and may repeat; the passes go on until one finds none.
    for (bool more = true; more;) {
      more = false;
      for (const char *opt : kMemoryOptions) {
        if (IsKeyword(Peek(), opt)) {
          Next();
          more = true;
        }
      }
    }
    if (!Rectangle(&dialog->x, &dialog->y, &dialog->cx, &dialog->cy)) {
      return false;
    }
    bool have_style = false;
    uint32_t style = 0;
    dialog->exstyle = 0;
    // -1 means no FONT statement was given.
    dialog->font_size = -1;
    bool have_caption = false;
    // Statements are read until BEGIN or '{'. A repeated STYLE, EXSTYLE, CAPTION or FONT replaces
    // the earlier one.
    for (;;) {
      const Token &t = Peek();
      if (IsKeyword(t, "BEGIN") || IsPunct(t, '{')) {
        Next();
        break;
      }
      // Anything but a name here, the script's end included, means the block never opened.
      if (t.kind != kIdent) {
        return FailAt(t, "BEGIN expected");
      }
      Next();
      if (EqualNoCase(t.text, "STYLE")) {
        if (!Expression(&style)) {
          return false;
        }
        have_style = true;
      } else if (EqualNoCase(t.text, "EXSTYLE")) {
        uint32_t ex;
        if (!Expression(&ex)) {
          return false;
        }
        dialog->exstyle = ex;
      } else if (EqualNoCase(t.text, "CAPTION")) {
        if (!StringArg(&dialog->caption)) {
          return false;
        }
        have_caption = true;
      } else if (EqualNoCase(t.text, "FONT")) {
        uint32_t size;
        if (!Expression(&size) || !ExpectComma() || !StringArg(&dialog->font_name)) {
          return false;
        }
        // The size is checked after its whole statement has been read; the error points at FONT.
        if (size > 0xFFFFu) {
          return FailAt(t, "font size out of range");
        }
        dialog->font_size = static_cast<int>(size);
      } else {
        return FailAt(t, "unsupported dialog statement " + t.text);
      }
    }
    // The compiler's defaults and the bits its statements imply.
    dialog->style = have_style ? style : (WS_POPUP | WS_BORDER | WS_SYSMENU);
    // A caption adds WS_CAPTION even to an explicit STYLE.
    if (have_caption) {
      dialog->style |= WS_CAPTION;
    }
    if (dialog->font_size >= 0) {
      dialog->style |= DS_SETFONT;
    }
    for (;;) {
      const Token &t = Peek();
      // END and '}' may close a block opened with either BEGIN or '{'.
      if (IsKeyword(t, "END") || IsPunct(t, '}')) {
        Next();
        return true;
      }
      // The sentinel inside a block means the script ended before END.
      if (t.kind == kEnd) {
        return FailAt(t, "END expected");
      }
      if (!ParseControl(dialog)) {
        return false;
      }
    }
  }

  const std::vector<RcSource> &sources_;
  // Definitions from every included file share this one map, so a name defined in a header is seen
  // by the file that included it.
  std::map<std::string, std::vector<Token>> macros_;
  std::vector<Token> tokens_;
  // Index of the next token to parse; only Next moves it.
  std::size_t pos_ = 0;
  // Last line of the main file, set by Preprocess at depth 0.
  int last_line_ = 0;
  // Holds the first failure only, as Fail keeps it.
  std::string error_;
};

// Each call to w32_register_resources adds one script, kept as its list of files. Scripts are
// searched in the order they were registered.
std::vector<std::vector<RcSource>> &Registered() {
  static std::vector<std::vector<RcSource>> scripts;
  return scripts;
}

} // namespace

bool rc_parse(const std::vector<RcSource> &sources, std::vector<RcDialog> *dialogs,
              std::string *error) {
  // dialogs is cleared first; error is changed only on failure.
  Reader reader(sources);
  dialogs->clear();
  return reader.Read(dialogs, error);
}

// The first file becomes the main script and the others can be included by name. Each file's bytes
// are copied into a std::string, and a count of 0 registers nothing.
void w32_register_resources(const W32ResourceFile *files, std::size_t count) {
  std::vector<RcSource> script;
  for (std::size_t i = 0; i < count; ++i) {
    RcSource s;
    s.name = files[i].name;
    s.text.assign(reinterpret_cast<const char *>(files[i].data), files[i].size);
    script.push_back(s);
  }
  if (!script.empty()) {
    Registered().push_back(script);
  }
}

bool rc_find_dialog(LPCSTR template_name, RcDialog *dialog, std::string *error) {
  if (template_name == nullptr) {
    *error = "no template name";
    return false;
  }
  // A pointer value up to 0xFFFF is an ordinal, not a string; number is used only in that case.
  bool by_number = IS_INTRESOURCE(template_name);
  int number = static_cast<int>(reinterpret_cast<ULONG_PTR>(template_name));
  std::string wanted = by_number ? std::string() : Upper(template_name);
  // Every script is parsed again on each call. A parse error in any script checked before the
  // match ends the search with that error.
  for (const std::vector<RcSource> &script : Registered()) {
    std::vector<RcDialog> dialogs;
    if (!rc_parse(script, &dialogs, error)) {
      return false;
    }
    for (const RcDialog &d : dialogs) {
      // The first match wins. A name is upper-cased and compared only with named dialogs, so
      // "mydlg" finds a dialog written as MyDlg.
      if (by_number ? d.ordinal == number : (d.ordinal < 0 && d.name == wanted)) {
        *dialog = d;
        return true;
      }
    }
  }
  *error = by_number ? "no dialog numbered " + std::to_string(number)
                     : "no dialog named " + std::string(template_name);
  return false;
}
