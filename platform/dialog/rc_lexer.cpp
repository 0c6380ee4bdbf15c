// The lexer of the resource script reader: comments, strings with the
// compiler's escapes ("" or \" for a quote), numbers, names and the
// punctuation of style expressions.
#include "ascii.h"
#include "rc_reader.h"

#include <cstdio>
#include <utility>

namespace {

// Thin wrapper over ascii_lower, so case folding here touches only the ASCII letters A to Z.
char lower(char c) {
  return ascii_lower(c);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  return ascii_hex_digit(c);
}

} // namespace

// Keeps only the first message: once *error holds text, later failures leave it as it is, so the
// report names the earliest problem, as in "main.rc:12: string not closed". It always returns
// false, so callers can write return rc_fail(...).
bool rc_fail(std::string *error, const std::string &file, int line, const std::string &what) {
  if (error->empty()) {
    *error = file + ":" + std::to_string(line) + ": " + what;
  }
  return false;
}

// Case is ignored letter by letter, and the result is true only when both strings end at the same
// point. "Dialog" matches "DIALOG", but for "DIALOGEX" against "DIALOG" the loop stops with i at 6
// while a.size() is 8, so the result is false.
bool rc_equal_no_case(const std::string &a, const char *b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

// The sizes are compared first. A string holding a NUL byte never matches, not even itself: the
// C-string comparison stops at b's NUL before i reaches a.size().
bool rc_equal_no_case(const std::string &a, const std::string &b) {
  return a.size() == b.size() && rc_equal_no_case(a, b.c_str()) &&
         a.find('\0') == std::string::npos;
}

std::string rc_upper(std::string s) {
  return ascii_upper(std::move(s));
}

// Identifiers are plain ASCII; a digit may follow the first character but cannot start one, so
// "1abc" begins a number.
bool rc_is_ident_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool rc_is_ident_char(char c) {
  return rc_is_ident_start(c) || is_digit(c);
}

// '\n' is not a blank, because newlines count lines and the tokenizer only ever sees text that has
// already been split into lines.
bool rc_is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Strings are passed over whole, so that "/*" inside one is text.
bool rc_strip_comments(const RcSource &src, std::string *out, std::string *error) {
  const std::string &t = src.text;
  out->clear();
  out->reserve(t.size());
  // Counts newlines only so that an unclosed block comment can be reported at the line where it
  // opened.
  int line = 1;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      out->push_back(c);
      ++i;
      while (i < t.size() && t[i] != '"' && t[i] != '\n') {
        // A backslash copies the next character with it, so \" does not end the string. A
        // backslash right before a line end is copied alone, and the string then stops at that
        // line.
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n') {
          out->push_back(t[i++]);
        }
        out->push_back(t[i++]);
      }
      // A string left open at the line end is copied as it is; the tokenizer is the one that
      // reports it.
      if (i < t.size() && t[i] == '"') {
        out->push_back(t[i++]);
      }
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      // The newline itself is not consumed, so the else branch below still copies and counts it.
      while (i < t.size() && t[i] != '\n') {
        ++i;
      }
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      int start = line;
      i += 2;
      out->push_back(' ');
      for (;;) {
        if (i >= t.size()) {
          return rc_fail(error, src.name, start, "comment not closed");
        }
        if (t[i] == '*' && i + 1 < t.size() && t[i + 1] == '/') {
          i += 2;
          break;
        }
        // Newlines inside the comment are kept so that later lines keep their numbers.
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

// Handles one line, so every token gets the same line. pos lets a directive start after its word.
// Tokens are appended to out, which is not cleared first, and on failure it keeps those already
// pushed.
bool rc_tokenize(const std::string &file, int line, const std::string &text, std::size_t pos,
                 std::vector<RcToken> *out, std::string *error) {
  std::size_t n = text.size();
  while (pos < n) {
    char c = text[pos];
    if (rc_is_blank(c)) {
      ++pos;
      continue;
    }
    RcToken tok;
    tok.file = file;
    tok.line = line;
    tok.value = 0;
    // The L prefix of a wide string is accepted and dropped; the bytes are stored as for a narrow
    // string.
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
        // A backslash at the very end of the line is kept as text; the loop then runs out before a
        // closing quote, and "string not closed" follows.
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
          // At most two hex digits are read: "\x41B" gives 'A' and then 'B'. With no digit at all,
          // the text "\x" is kept as written.
          while (digits < 2 && pos < n && hex_value(text[pos]) >= 0) {
            v = v * 16 + hex_value(text[pos++]);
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
            // Up to three octal digits, cut to one byte: "\101" is 65, and "\777" is 511 & 0xFF =
            // 255.
            for (int k = 0; k < 2 && pos < n && text[pos] >= '0' && text[pos] <= '7'; ++k) {
              v = v * 8 + (text[pos++] - '0');
            }
            tok.text.push_back(static_cast<char>(v & 0xFF));
          } else {
            // An unknown escape such as \q stays two characters, backslash included.
            tok.text.push_back('\\');
            tok.text.push_back(e);
          }
        }
      }
      if (!closed) {
        return rc_fail(error, file, line, "string not closed");
      }
    } else if (rc_is_ident_start(c)) {
      tok.kind = kIdent;
      while (pos < n && rc_is_ident_char(text[pos])) {
        tok.text.push_back(text[pos++]);
      }
    } else if (is_digit(c)) {
      tok.kind = kNum;
      uint64_t v = 0;
      if (c == '0' && pos + 1 < n && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        pos += 2;
        // "0x" must be followed by at least one hex digit.
        if (pos >= n || hex_value(text[pos]) < 0) {
          return rc_fail(error, file, line, "bad number");
        }
        while (pos < n && hex_value(text[pos]) >= 0) {
          v = v * 16 + static_cast<uint64_t>(hex_value(text[pos++]));
          // Checked after every digit, so the 64-bit sum never overflows: 4294967295 passes, and
          // 4294967296 fails on its last digit.
          if (v > 0xFFFFFFFFu) {
            return rc_fail(error, file, line, "number too large");
          }
        }
      } else {
        while (pos < n && is_digit(text[pos])) {
          v = v * 10 + static_cast<uint64_t>(text[pos++] - '0');
          if (v > 0xFFFFFFFFu) {
            return rc_fail(error, file, line, "number too large");
          }
        }
      }
      while (pos < n &&
             (text[pos] == 'L' || text[pos] == 'l' || text[pos] == 'U' || text[pos] == 'u')) {
        ++pos;
      }
      // Letters glued to a number, as in "12ab" or "0x1g", are an error rather than two tokens.
      if (pos < n && rc_is_ident_char(text[pos])) {
        return rc_fail(error, file, line, "bad number");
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
      return rc_fail(error, file, line, buf);
    }
    out->push_back(tok);
  }
  return true;
}
