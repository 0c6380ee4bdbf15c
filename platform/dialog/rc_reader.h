// The stages of the resource script reader behind rc_parse: the lexer
// turns a line into tokens, the preprocessor runs the directives and
// expands defined names into one stream of tokens, the parser reads the
// dialogs from that stream. Internal to the dialog runtime.
#ifndef W32_RC_READER_H
#define W32_RC_READER_H

#include "rc_parse.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum RcTokenKind { kNum, kStr, kIdent, kPunct, kEnd };

struct RcToken {
  RcTokenKind kind;
  std::string text; // identifier, decoded string or punctuation character
  uint32_t value;   // number
  std::string file;
  int line;
};

// Records "file:line: what" in *error unless an error is there already
// (the first one is the one reported); returns false.
bool rc_fail(std::string *error, const std::string &file, int line, const std::string &what);

// Characters and names as the resource compiler sees them: ASCII only,
// keywords and file names compared without regard to case.
bool rc_equal_no_case(const std::string &a, const char *b);
bool rc_equal_no_case(const std::string &a, const std::string &b);
std::string rc_upper(std::string s);
bool rc_is_ident_start(char c);
bool rc_is_ident_char(char c);
bool rc_is_blank(char c);

// The file's text with comments turned into blanks; line ends are kept so
// that line numbers stay right.
bool rc_strip_comments(const RcSource &src, std::string *out, std::string *error);
// Appends the tokens of one line, from pos on.
bool rc_tokenize(const std::string &file, int line, const std::string &text, std::size_t pos,
                 std::vector<RcToken> *out, std::string *error);

// The tokens of sources[0] after preprocessing, ending with a kEnd token;
// the other sources are the files it may include with quotes.
bool rc_preprocess(const std::vector<RcSource> &sources, std::vector<RcToken> *tokens,
                   std::string *error);

#endif
