// The parser of the resource script reader: DIALOG resources with their
// STYLE, EXSTYLE, CAPTION and FONT statements and generic CONTROL
// statements, styles as C expressions (| & + - ~ and parentheses), with
// the compiler's defaults.
#include "rc_reader.h"

namespace {

// Recursive-descent reader over the preprocessed token stream; it holds a reference to the tokens,
// so the vector must outlive it, and the stream must end with a kEnd token, which rc_preprocess
// appends. After any method returns false, error_ holds the message.
struct Parser {
  explicit Parser(const std::vector<RcToken> &tokens) : tokens_(tokens) {}

  const RcToken &peek() const { return tokens_[pos_]; }

  // Never moves past the kEnd token, so a statement cut short at the end keeps seeing that token
  // and fails with a message instead of reading out of bounds.
  const RcToken &next() {
    const RcToken &t = tokens_[pos_];
    if (t.kind != kEnd) {
      ++pos_;
    }
    return t;
  }

  // Errors at the end token get " at the end of the script" appended, since its line is only the
  // last line of the main script.
  bool fail_at(const RcToken &t, const std::string &what) {
    return rc_fail(&error_, t.file, t.line,
                   what + (t.kind == kEnd ? " at the end of the script" : ""));
  }

  bool is_keyword(const RcToken &t, const char *word) const {
    return t.kind == kIdent && rc_equal_no_case(t.text, word);
  }

  bool is_punct(const RcToken &t, char c) const {
    return t.kind == kPunct && t.text.size() == 1 && t.text[0] == c;
  }

  bool expect_comma() {
    if (!is_punct(peek(), ',')) {
      return fail_at(peek(), "',' expected");
    }
    next();
    return true;
  }

  // A number, a parenthesized expression, or unary - or ~ applied to a primary, all in unsigned
  // 32-bit arithmetic: "-1" gives 0xFFFFFFFF. Defined names were already replaced by the
  // preprocessor, so any identifier seen here is an undefined name.
  bool primary(uint32_t *v) {
    const RcToken &t = next();
    if (t.kind == kNum) {
      *v = t.value;
      return true;
    }
    if (is_punct(t, '(')) {
      if (!expression(v)) {
        return false;
      }
      if (!is_punct(peek(), ')')) {
        return fail_at(peek(), "')' expected");
      }
      next();
      return true;
    }
    if (is_punct(t, '-') || is_punct(t, '~')) {
      bool negate = is_punct(t, '-');
      if (!primary(v)) {
        return false;
      }
      *v = negate ? 0u - *v : ~*v;
      return true;
    }
    if (t.kind == kIdent) {
      return fail_at(t, "unknown name " + t.text);
    }
    return fail_at(t, "number expected");
  }

  // Precedence rises from | to & to + and -, so "4 | 1 + 2 & 6" is read as 4 | ((1 + 2) & 6): 3 &
  // 6 = 2, then 4 | 2 = 6.
  bool sum(uint32_t *v) {
    if (!primary(v)) {
      return false;
    }
    while (is_punct(peek(), '+') || is_punct(peek(), '-')) {
      bool add = is_punct(next(), '+');
      uint32_t r;
      if (!primary(&r)) {
        return false;
      }
      *v = add ? *v + r : *v - r;
    }
    return true;
  }

  bool conjunction(uint32_t *v) {
    if (!sum(v)) {
      return false;
    }
    while (is_punct(peek(), '&')) {
      next();
      uint32_t r;
      if (!sum(&r)) {
        return false;
      }
      *v &= r;
    }
    return true;
  }

  // The lowest-precedence level and the entry point for every style, id and coordinate value.
  bool expression(uint32_t *v) {
    if (!conjunction(v)) {
      return false;
    }
    while (is_punct(peek(), '|')) {
      next();
      uint32_t r;
      if (!conjunction(&r)) {
        return false;
      }
      *v |= r;
    }
    return true;
  }

  // A coordinate or size: a 16-bit signed number in the template.
  bool coordinate(int *out) {
    // The first token is kept so that a range error points at where the value starts, not at the
    // token after it.
    const RcToken &at = peek();
    uint32_t v;
    if (!expression(&v)) {
      return false;
    }
    // The unsigned result is read back as signed, so "-5" (0xFFFFFFFB) becomes -5, while 40000 is
    // rejected.
    int32_t s = static_cast<int32_t>(v);
    if (s < -32768 || s > 32767) {
      return fail_at(at, "coordinate out of range");
    }
    *out = s;
    return true;
  }

  // The && chain stops at the first failure, so error_ holds the first problem only.
  bool rectangle(int *x, int *y, int *cx, int *cy) {
    return coordinate(x) && expect_comma() && coordinate(y) && expect_comma() && coordinate(cx) &&
           expect_comma() && coordinate(cy);
  }

  bool string_arg(std::string *out) {
    const RcToken &t = next();
    if (t.kind != kStr) {
      return fail_at(t, "string expected");
    }
    *out = t.text;
    return true;
  }

  // The class may be quoted or bare. Predefined names are matched without regard to case and
  // stored in upper case ("button" becomes BUTTON). Any other name is kept exactly as written.
  bool control_class(std::string *out) {
    const RcToken &t = next();
    if (t.kind != kStr && t.kind != kIdent) {
      return fail_at(t, "class name expected");
    }
    // The compiler stores the predefined classes as atoms.
    static const char *const kPredefined[] = {"BUTTON",  "EDIT",      "STATIC",
                                              "LISTBOX", "SCROLLBAR", "COMBOBOX"};
    for (const char *p : kPredefined) {
      if (rc_equal_no_case(t.text, p)) {
        *out = p;
        return true;
      }
    }
    *out = t.text;
    return true;
  }

  // Accepts only CONTROL "text", id, class, style, x, y, cx, cy followed by an optional exstyle.
  // Shorthand statements are rejected, and their name is shown in the message.
  bool parse_control(RcDialog *dialog) {
    const RcToken &kw = next();
    if (!is_keyword(kw, "CONTROL")) {
      return fail_at(kw, kw.kind == kIdent ? "unsupported control statement " + kw.text
                                           : "control statement expected");
    }
    RcControl c;
    uint32_t id = 0;
    uint32_t style = 0;
    if (!string_arg(&c.text) || !expect_comma() || !expression(&id) || !expect_comma() ||
        !control_class(&c.cls) || !expect_comma() || !expression(&style) || !expect_comma() ||
        !rectangle(&c.x, &c.y, &c.cx, &c.cy)) {
      return false;
    }
    // The id keeps its low 16 bits, so -1 (0xFFFFFFFF) is stored as 65535.
    c.id = static_cast<int>(id & 0xFFFFu);
    c.style = style | WS_CHILD | WS_VISIBLE;
    c.exstyle = 0;
    // A comma after cy introduces the optional extended style. Without it, exstyle stays 0.
    if (is_punct(peek(), ',')) {
      next();
      uint32_t ex;
      if (!expression(&ex)) {
        return false;
      }
      c.exstyle = ex;
    }
    dialog->controls.push_back(c);
    return true;
  }

  // One resource: a name or number, DIALOG, optional memory options, the rectangle, option
  // statements up to BEGIN or '{', then controls up to END or '}'. Numbers above 65535 are
  // rejected, and names are stored in upper case.
  bool parse_resource(RcDialog *dialog) {
    const RcToken &name = next();
    if (name.kind == kNum) {
      if (name.value > 0xFFFFu) {
        return fail_at(name, "resource number out of range");
      }
      dialog->ordinal = static_cast<int>(name.value);
    } else if (name.kind == kIdent || name.kind == kStr) {
      dialog->ordinal = -1;
      dialog->name = rc_upper(name.text);
    } else {
      return fail_at(name, "resource name expected");
    }
    const RcToken &type = next();
    if (!is_keyword(type, "DIALOG")) {
      return fail_at(type, type.kind == kIdent ? "unsupported resource type " + type.text
                                               : "resource type expected");
    }
    // Memory options of 16-bit Windows, still accepted and ignored.
    static const char *const kMemoryOptions[] = {"DISCARDABLE", "MOVEABLE", "FIXED",     "PURE",
                                                 "IMPURE",      "PRELOAD",  "LOADONCALL"};
    // Passes repeat until one finds no option, so the options may come in any order and may be
    // repeated.
    for (bool more = true; more;) {
      more = false;
      for (const char *opt : kMemoryOptions) {
        if (is_keyword(peek(), opt)) {
          next();
          more = true;
        }
      }
    }
    if (!rectangle(&dialog->x, &dialog->y, &dialog->cx, &dialog->cy)) {
      return false;
    }
    bool have_style = false;
    uint32_t style = 0;
    dialog->exstyle = 0;
    dialog->font_size = -1;
    bool have_caption = false;
    // A later STYLE, EXSTYLE, CAPTION or FONT replaces an earlier one. Any token that is not an
    // identifier before BEGIN is an error.
    for (;;) {
      const RcToken &t = peek();
      if (is_keyword(t, "BEGIN") || is_punct(t, '{')) {
        next();
        break;
      }
      if (t.kind != kIdent) {
        return fail_at(t, "BEGIN expected");
      }
      next();
      if (rc_equal_no_case(t.text, "STYLE")) {
        if (!expression(&style)) {
          return false;
        }
        have_style = true;
      } else if (rc_equal_no_case(t.text, "EXSTYLE")) {
        uint32_t ex;
        if (!expression(&ex)) {
          return false;
        }
        dialog->exstyle = ex;
      } else if (rc_equal_no_case(t.text, "CAPTION")) {
        if (!string_arg(&dialog->caption)) {
          return false;
        }
        have_caption = true;
      } else if (rc_equal_no_case(t.text, "FONT")) {
        uint32_t size;
        if (!expression(&size) || !expect_comma() || !string_arg(&dialog->font_name)) {
          return false;
        }
        // The size is checked only after the face name is read, and the error is reported at the
        // FONT keyword.
        if (size > 0xFFFFu) {
          return fail_at(t, "font size out of range");
        }
        dialog->font_size = static_cast<int>(size);
      } else {
        return fail_at(t, "unsupported dialog statement " + t.text);
      }
    }
    // The compiler's defaults and the bits its statements imply.
    dialog->style = have_style ? style : (WS_POPUP | WS_BORDER | WS_SYSMENU);
    // CAPTION adds WS_CAPTION even to an explicit STYLE: with STYLE WS_POPUP, the stored style is
    // WS_POPUP | WS_CAPTION.
    if (have_caption) {
      dialog->style |= WS_CAPTION;
    }
    if (dialog->font_size >= 0) {
      dialog->style |= DS_SETFONT;
    }
    // Reads controls until END. Checking for kEnd here gives "END expected" rather than a control
    // error when the script stops inside the block.
    for (;;) {
      const RcToken &t = peek();
      if (is_keyword(t, "END") || is_punct(t, '}')) {
        next();
        return true;
      }
      if (t.kind == kEnd) {
        return fail_at(t, "END expected");
      }
      if (!parse_control(dialog)) {
        return false;
      }
    }
  }

  const std::vector<RcToken> &tokens_;
  std::size_t pos_ = 0;
  std::string error_;
};

} // namespace

// Clears *dialogs before starting. On failure, the dialogs read before the bad resource stay in
// it.
bool rc_parse(const std::vector<RcSource> &sources, std::vector<RcDialog> *dialogs,
              std::string *error) {
  dialogs->clear();
  if (sources.empty()) {
    *error = "no resource script";
    return false;
  }
  std::vector<RcToken> tokens;
  if (!rc_preprocess(sources, &tokens, error)) {
    return false;
  }
  Parser parser(tokens);
  // Every resource in the script must be a DIALOG. Reading stops at the end token that the
  // preprocessor appends.
  while (parser.peek().kind != kEnd) {
    RcDialog dialog;
    if (!parser.parse_resource(&dialog)) {
      *error = parser.error_;
      return false;
    }
    dialogs->push_back(dialog);
  }
  return true;
}
