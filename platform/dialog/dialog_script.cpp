// The modal loop of DialogBoxParamA. With no window system the user's
// actions come as lines of text, from a script or typed at a prompt; the
// message boxes shown meanwhile are printed and answered from the same
// input.
#include "ascii.h"
#include "dialog_internal.h"
#include "dialog_tui.h"
#include "w32_hooks.h"

#include <unistd.h>

// A text as the script shows it: in double quotes, with " and \ escaped
// and other bytes outside printable ASCII as \xHH.
std::string dialog_script_quote(const std::string &text) {
  std::string out = "\"";
  for (const char *s = text.data(); s != text.data() + text.size(); ++s) {
    ascii_append_c_escaped(out, static_cast<unsigned char>(*s), true);
  }
  return out + "\"";
}

namespace {

// Set by w32_dialog_set_streams; null means stdin or stdout, and they are read only when an
// outermost dialog starts.
std::FILE *g_in = nullptr;
std::FILE *g_out = nullptr;

// One run of the input, shared by nested dialogs and the boxes they show.
struct Session {
  std::FILE *in;
  std::FILE *out;
  bool interactive;
  long line_no;
  bool at_end;
  std::vector<HWND> dialogs; // open dialogs, the innermost last
};

Session *g_session = nullptr;

// Printed for the help action, both at a dialog and at a message box.
const char kHelp[] = "actions:\n"
                     "  click ID         click a control (a button) by its ID\n"
                     "  select TEXT      click a list item once\n"
                     "  dblclick TEXT    double-click a list item\n"
                     "  close            the close command of the title bar\n"
                     "  ok, cancel       answer the open message box\n"
                     "  state            print the dialog's state\n"
                     "  help             this list\n"
                     "TEXT may be quoted: \"Marlox 15\". Lines starting with # are ignored.\n";

char lower(char c) {
  return ascii_lower(c);
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Keeps at most max bytes, hex-escaped, and adds "..." when more were cut, so an unknown 50-byte
// word shows 40 bytes then the dots.
std::string printable(const std::string &s, std::size_t max) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < max; ++i) {
    ascii_append_hex_escaped(out, static_cast<unsigned char>(s[i]));
  }
  if (s.size() > max) {
    out += "...";
  }
  return out;
}

std::string quote(const char *s) {
  return dialog_script_quote(s);
}

void print(Session *s, const std::string &text) {
  // Flushed so that a program reading the output through a pipe sees each prompt before this side
  // waits for input.
  std::fputs(text.c_str(), s->out);
  std::fflush(s->out);
}

void report_error(Session *s, const std::string &what) {
  // line_no counts every line read so far, blank and comment lines included, so it matches the
  // line of the script file.
  std::fprintf(stderr, "script: line %ld: %s\n", s->line_no, what.c_str());
  std::fflush(stderr);
}

// The next action of the input; false at its end.
bool next_action(Session *s, const char *prompt, ScriptAction *action) {
  // at_end stays set, so once the input is exhausted every later call returns false without
  // reading again.
  while (!s->at_end) {
    if (s->interactive) {
      print(s, prompt);
    }
    std::string line;
    std::string error;
    if (!script_read_line(s->in, &line, &error)) {
      s->at_end = true;
      if (s->interactive) {
        print(s, "\n");
      }
      break;
    }
    ++s->line_no;
    // A read error takes precedence and the line is not parsed; a parse failure without a message
    // is reported as "bad line". Bad lines are reported and skipped, never stop the run.
    if (error.empty() && !script_parse(line, action, &error)) {
      if (error.empty()) {
        error = "bad line";
      }
    }
    if (!error.empty()) {
      report_error(s, error);
      continue;
    }
    // Blank and comment lines parse to kNone and are skipped without a prompt count of their own.
    if (action->kind != ScriptAction::kNone) {
      return true;
    }
  }
  return false;
}

int script_message_box(HWND, const char *text, const char *caption, UINT type) {
  Session *s = g_session;
  if (s == nullptr) {
    // Without a script session, e.g. in the unattended installer, a box shows nothing and answers
    // OK at once.
    return IDOK;
  }
  // The low four bits select the button set; MB_OK | MB_ICONHAND leaves 0 there and gives an
  // OK-only box, while MB_OKCANCEL gives OK and Cancel.
  bool has_cancel = (type & 0xF) == MB_OKCANCEL;
  print(s, "box " + quote(caption) + " " + quote(text) + (has_cancel ? " okcancel\n" : " ok\n"));
  int answer = 0;
  ScriptAction a;
  while (answer == 0) {
    if (!next_action(s, "box> ", &a)) {
      // The end of the input closes the box, as its close button would.
      answer = has_cancel ? IDCANCEL : IDOK;
      break;
    }
    switch (a.kind) {
    case ScriptAction::kOk:
      answer = IDOK;
      break;
    case ScriptAction::kCancel:
      if (has_cancel) {
        answer = IDCANCEL;
      } else {
        report_error(s, "the message box has no Cancel button: answer ok");
      }
      break;
    case ScriptAction::kState:
      if (!s->dialogs.empty()) {
        // State shows the innermost open dialog, the one that raised the box.
        print(s, dialog_state(s->dialogs.back()));
      }
      break;
    case ScriptAction::kHelp:
      print(s, kHelp);
      break;
    default:
      report_error(s, "a message box is open: answer ok or cancel");
      break;
    }
  }
  // The answer is printed so a script's reader can follow which button closed the box.
  print(s, answer == IDOK ? "answer ok\n" : "answer cancel\n");
  return answer;
}

void perform(Session *s, HWND dlg, const ScriptAction &a) {
  std::string error;
  switch (a.kind) {
  case ScriptAction::kClick:
    if (!dialog_click(dlg, a.id, &error)) {
      report_error(s, error);
    }
    break;
  case ScriptAction::kSelect:
  case ScriptAction::kDblClick:
    if (!dialog_click_item(dlg, a.text, a.kind == ScriptAction::kDblClick, &error)) {
      report_error(s, error);
    }
    break;
  case ScriptAction::kClose:
    dialog_close(dlg);
    break;
  case ScriptAction::kOk:
    // ok and cancel answer only message boxes; at a dialog they are reported and ignored, and the
    // dialog's own buttons are reached with click and their IDs.
    report_error(s, "no message box is open (click 1 presses the OK button)");
    break;
  case ScriptAction::kCancel:
    report_error(s, "no message box is open (click 2 presses the Cancel button)");
    break;
  case ScriptAction::kState:
    print(s, dialog_state(dlg));
    break;
  case ScriptAction::kHelp:
    print(s, kHelp);
    break;
  case ScriptAction::kNone:
    break;
  }
}

INT_PTR run(Session *s, HWND dlg) {
  INT_PTR result = 0;
  // Loops until the procedure calls EndDialog, returning the value passed there.
  while (!dialog_ended(dlg, &result)) {
    ScriptAction a;
    if (!next_action(s, "dialog> ", &a)) {
      // The end of the input acts as the title bar's close command, which the installer's
      // procedure answers with EndDialog(1).
      dialog_close(dlg);
      if (!dialog_ended(dlg, &result)) {
        // Nothing is left to answer whatever keeps it open.
        report_error(s, "end of input: the dialog did not end on the close command; ended with 0");
        result = 0;
      }
      break;
    }
    perform(s, dlg, a);
  }
  return result;
}

// The rest of the line after blanks, without trailing blanks.
std::string trimmed(const std::string &line, std::size_t pos) {
  while (pos < line.size() && is_blank(line[pos])) {
    ++pos;
  }
  std::size_t end = line.size();
  while (end > pos && is_blank(line[end - 1])) {
    --end;
  }
  return line.substr(pos, end - pos);
}

bool parse_text(const std::string &arg, std::string *text, std::string *error) {
  // An unquoted argument is used as it stands, inner blanks included; trailing blanks were already
  // removed.
  if (arg.empty() || arg[0] != '"') {
    *text = arg;
    return true;
  }
  text->clear();
  for (std::size_t i = 1; i < arg.size(); ++i) {
    char c = arg[i];
    if (c == '"') {
      if (i + 1 != arg.size()) {
        *error = "text after the closing quote";
        return false;
      }
      return true;
    }
    if (c == '\\' && i + 1 < arg.size() && (arg[i + 1] == '"' || arg[i + 1] == '\\')) {
      c = arg[++i];
    }
    text->push_back(c);
  }
  *error = "quote not closed";
  return false;
}

} // namespace

bool script_read_line(std::FILE *in, std::string *line, std::string *error) {
  line->clear();
  error->clear();
  bool any = false;
  bool nul = false;
  bool too_long = false;
  int c;
  // Reading continues to the newline even past the limit, so an overlong line is consumed whole
  // and the next call starts on the following line.
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') {
      break;
    }
    if (c == '\0') {
      nul = true;
    }
    if (line->size() < kScriptMaxLine) {
      line->push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  // A last line without a newline is still returned; only a read that got no byte at all means the
  // end.
  if (!any) {
    return false;
  }
  // Drops one carriage return so scripts with CRLF line ends parse the same.
  if (!line->empty() && line->back() == '\r') {
    line->pop_back();
  }
  if (too_long) {
    *error = "line longer than " + std::to_string(kScriptMaxLine) + " bytes";
  } else if (nul) {
    *error = "line holds a NUL byte";
  }
  return true;
}

bool script_parse(const std::string &line, ScriptAction *action, std::string *error) {
  action->kind = ScriptAction::kNone;
  action->id = 0;
  action->text.clear();
  std::size_t pos = 0;
  while (pos < line.size() && is_blank(line[pos])) {
    ++pos;
  }
  if (pos == line.size() || line[pos] == '#') {
    return true;
  }
  std::string word;
  while (pos < line.size() && !is_blank(line[pos])) {
    // The action word is lowercased, so "CLICK 1" and "click 1" are the same.
    word.push_back(lower(line[pos++]));
  }
  std::string arg = trimmed(line, pos);
  static const struct {
    const char *word;
    ScriptAction::Kind kind;
  } kWords[] = {
      {"click", ScriptAction::kClick},
      {"select", ScriptAction::kSelect},
      {"dblclick", ScriptAction::kDblClick},
      {"close", ScriptAction::kClose},
      {"ok", ScriptAction::kOk},
      {"cancel", ScriptAction::kCancel},
      {"state", ScriptAction::kState},
      {"help", ScriptAction::kHelp},
  };
  ScriptAction::Kind kind = ScriptAction::kNone;
  for (const auto &w : kWords) {
    // No break: the last matching entry would win, though the words are all distinct.
    if (word == w.word) {
      kind = w.kind;
    }
  }
  switch (kind) {
  case ScriptAction::kNone:
    *error = "unknown action \"" + printable(word, 40) + "\"";
    return false;
  case ScriptAction::kClick: {
    std::size_t i = (!arg.empty() && arg[0] == '-') ? 1 : 0;
    // One optional minus and one to six digits; "click 1234567" is refused here, before strtol
    // could see it.
    bool digits = i < arg.size() && arg.size() - i <= 6;
    for (std::size_t k = i; digits && k < arg.size(); ++k) {
      digits = arg[k] >= '0' && arg[k] <= '9';
    }
    long id = digits ? std::strtol(arg.c_str(), nullptr, 10) : 0;
    // The accepted range covers both signed and unsigned 16-bit IDs, e.g. -1 or 65535.
    if (!digits || id < -32768 || id > 65535) {
      *error = "click needs a control ID (a decimal number)";
      return false;
    }
    action->id = static_cast<int>(id);
    break;
  }
  case ScriptAction::kSelect:
  case ScriptAction::kDblClick:
    if (!parse_text(arg, &action->text, error)) {
      return false;
    }
    // A bare "select" is refused, while select "" passes with an empty text that matches only an
    // empty item.
    if (arg.empty()) {
      *error = word + " needs a list item's text";
      return false;
    }
    break;
  default:
    // close, ok, cancel, state and help take no argument; "ok now" is an error.
    if (!arg.empty()) {
      *error = word + " takes nothing after it";
      return false;
    }
    break;
  }
  action->kind = kind;
  return true;
}

void w32_dialog_set_streams(std::FILE *in, std::FILE *out) {
  g_in = in;
  g_out = out;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR lpTemplateName, HWND, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  RcDialog tmpl;
  std::string error;
  // The template is looked up by name in the program's resource script; a missing one or a null
  // procedure gives -1 without creating a window.
  if (!rc_find_dialog(lpTemplateName, &tmpl, &error)) {
    std::fprintf(stderr, "w32: DialogBoxParamA: %s\n", error.c_str());
    return -1;
  }
  if (lpDialogFunc == nullptr) {
    return -1;
  }
  // On a terminal the dialog is drawn (dialog_tui.cpp); a dialog opened
  // from inside keeps the face of its owner.
  if (tui_active()) {
    return tui_dialog_box(tmpl, lpDialogFunc, dwInitParam, nullptr, nullptr);
  }
  // Only the outermost dialog chooses a face; nested ones follow the open script session.
  if (g_session == nullptr) {
    std::FILE *in = g_in != nullptr ? g_in : stdin;
    std::FILE *out = g_out != nullptr ? g_out : stdout;
    std::string why;
    switch (tui_choose_face(fileno(in), fileno(out), &why)) {
    case kFaceTui:
      return tui_dialog_box(tmpl, lpDialogFunc, dwInitParam, in, out);
    case kFaceRefused:
      std::fprintf(stderr, "w32: DialogBoxParamA: %s\n", why.c_str());
      return -1;
    case kFaceScript:
      break;
    }
  }
  Session own;
  Session *outer = g_session;
  W32MessageBoxHandler previous = nullptr;
  // The outermost call creates the session and routes MessageBoxA to the script; the previous
  // handler is put back when it returns, so nested calls leave both alone.
  if (outer == nullptr) {
    own.in = g_in != nullptr ? g_in : stdin;
    own.out = g_out != nullptr ? g_out : stdout;
    own.interactive = isatty(fileno(own.in)) != 0;
    own.line_no = 0;
    own.at_end = false;
    g_session = &own;
    previous = w32_set_message_box_handler(script_message_box);
  }
  Session *s = g_session;
  if (s->interactive) {
    print(s, "dialog " + quote(tmpl.caption.c_str()) + " is open; type help for the actions\n");
  }
  HWND dlg = dialog_create(tmpl, lpDialogFunc, dwInitParam);
  // Pushed so that state at a message box prints this dialog; popped again before the dialog is
  // freed.
  s->dialogs.push_back(dlg);
  INT_PTR result = run(s, dlg);
  s->dialogs.pop_back();
  // The dialog and its controls are freed here, after the loop has read the result, so their
  // handles are refused from then on.
  dialog_destroy(dlg);
  if (outer == nullptr) {
    w32_set_message_box_handler(previous);
    g_session = nullptr;
  }
  return result;
}
