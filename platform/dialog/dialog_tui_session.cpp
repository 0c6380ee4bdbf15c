// The text face's session: taking the terminal and giving it back on
// every way out, including a fatal signal (whose handler uses nothing but
// async-signal-safe calls), and the choice between this face and the
// script.
#include "dialog_tui_internal.h"
#include "w32_hooks.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Set from signal handlers.
volatile sig_atomic_t g_tui_interrupt = 0;

TuiEmergency g_tui_emergency = {};

TuiSession *g_tui = nullptr;

namespace {

void append_sequence(const char *text) {
  TuiEmergency &e = g_tui_emergency;
  for (const char *p = text; *p != '\0'; ++p) {
    // Padding ("$<5>") is for the terminal driver, not the terminal.
    if (p[0] == '$' && p[1] == '<') {
      const char *end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (e.sequence_length + 1 < sizeof e.sequence) {
      e.sequence[e.sequence_length++] = *p;
    }
  }
}

void append_capability(const char *name) {
  char *cap = tigetstr(const_cast<char *>(name));
  if (cap != nullptr && cap != reinterpret_cast<char *>(-1)) {
    append_sequence(cap);
  }
}

void write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) {
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Puts back standard error and shows what went there meanwhile (the
// layer's message box wrapped). Async-signal-safe.
void replay_stderr() {
  TuiEmergency &e = g_tui_emergency;
  if (e.saved_stderr < 0) {
    return;
  }
  dup2(e.saved_stderr, STDERR_FILENO);
  if (lseek(e.err_log, 0, SEEK_SET) == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(e.err_log, buf, sizeof buf)) > 0) {
      write_all(STDERR_FILENO, buf, static_cast<std::size_t>(n));
    }
  }
  close(e.err_log);
  close(e.saved_stderr);
  e.saved_stderr = -1;
  e.err_log = -1;
}

void fatal_signal(int sig) {
  TuiEmergency &e = g_tui_emergency;
  if (e.armed) {
    e.armed = false;
    write_all(e.out_fd, e.sequence, e.sequence_length);
    if (e.have_saved) {
      tcsetattr(e.in_fd, TCSANOW, &e.saved);
    }
    replay_stderr();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void interrupt_signal(int) {
  g_tui_interrupt = 1;
}

void end_session();

void end_at_exit() {
  if (g_tui != nullptr) {
    end_session();
  }
}

const int kFatalSignals[] = {SIGTERM, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const int kSavedSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGABRT, SIGSEGV,
                             SIGBUS, SIGFPE, SIGILL,  SIGTSTP, SIGWINCH};

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

bool start_session(std::FILE *in, std::FILE *out) {
  TuiEmergency &e = g_tui_emergency;
  e.in_fd = fileno(in);
  e.out_fd = fileno(out);
  e.have_saved = tcgetattr(e.in_fd, &e.saved) == 0;
  e.saved_stderr = -1;
  e.err_log = -1;
  std::fflush(out);
  std::fflush(stderr);
  // The signal actions from before curses, which puts handlers of its own
  // on some of these; they are all put back at the end. A fatal signal the
  // program handles itself (a sanitizer, say) stays its own.
  std::vector<std::pair<int, struct sigaction>> before;
  std::vector<int> fatal;
  for (int sig : kSavedSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0) {
      before.emplace_back(sig, old);
      if (old.sa_handler == SIG_DFL && std::find(std::begin(kFatalSignals), std::end(kFatalSignals),
                                                 sig) != std::end(kFatalSignals)) {
        fatal.push_back(sig);
      }
    }
  }
  const char *term = std::getenv("TERM");
  SCREEN *screen = newterm(term, out, in);
  if (screen == nullptr) {
    return false;
  }
  set_term(screen);
  std::unique_ptr<TuiSession> s(new TuiSession());
  s->screen = screen;
  s->box = nullptr;
  s->too_small = false;
  // Ctrl-C comes as a key, and ends the dialog as its close button would.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  wtimeout(stdscr, 100);
  if (std::getenv("ESCDELAY") == nullptr) {
    // Esc alone is a key of its own; a terminal's sequences come at once.
    set_escdelay(25);
  }
  s->mouse = mousemask(BUTTON1_CLICKED | BUTTON1_DOUBLE_CLICKED, nullptr) != 0;
  e.sequence_length = 0;
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmkx");
  if (s->mouse) {
    // What curses sends to end the mouse reports: the terminal's own
    // sequence (XM), else xterm's.
    char *xm = tigetstr(const_cast<char *>("XM"));
    if (xm != nullptr && xm != reinterpret_cast<char *>(-1)) {
      append_sequence(tiparm(xm, 0));
    } else {
      append_sequence("\033[?1000l");
    }
  }
  append_capability("rmcup");
  // Standard error on the same screen would break the picture; what goes
  // there is shown once the terminal is given back.
  if (isatty(STDERR_FILENO) != 0) {
    std::FILE *log = std::tmpfile();
    int log_fd = log != nullptr ? dup(fileno(log)) : -1;
    if (log != nullptr) {
      std::fclose(log);
    }
    int saved = log_fd >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved >= 0 && dup2(log_fd, STDERR_FILENO) >= 0) {
      e.saved_stderr = saved;
      e.err_log = log_fd;
    } else {
      if (saved >= 0) {
        close(saved);
      }
      if (log_fd >= 0) {
        close(log_fd);
      }
    }
  }
  g_tui_interrupt = 0;
  s->old_actions = before;
  set_handler(SIGINT, interrupt_signal);
  set_handler(SIGHUP, interrupt_signal);
  for (int sig : fatal) {
    set_handler(sig, fatal_signal);
  }
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = std::atexit(end_at_exit) == 0;
  }
  s->previous_handler = w32_set_message_box_handler(tui_message_box);
  e.armed = true;
  g_tui = s.release();
  return true;
}

void end_session() {
  TuiSession *s = g_tui;
  g_tui = nullptr;
  w32_set_message_box_handler(s->previous_handler);
  endwin();
  g_tui_emergency.armed = false;
  for (auto it = s->old_actions.rbegin(); it != s->old_actions.rend(); ++it) {
    sigaction(it->first, &it->second, nullptr);
  }
  delscreen(s->screen);
  std::fflush(stderr);
  replay_stderr();
  delete s;
}

} // namespace

TuiFace tui_choose_face(int in_fd, int out_fd, std::string *why) {
  const char *mode = std::getenv("W32_DIALOG");
  bool forced = mode != nullptr && std::strcmp(mode, "tui") == 0;
  if (mode != nullptr && std::strcmp(mode, "script") == 0) {
    return kFaceScript;
  }
  const char *term = std::getenv("TERM");
  if (isatty(in_fd) == 0) {
    *why = "standard input is not a terminal";
  } else if (isatty(out_fd) == 0) {
    *why = "standard output is not a terminal";
  } else if (term == nullptr || *term == '\0') {
    *why = "TERM is not set";
  } else {
    int error = 0;
    if (setupterm(const_cast<char *>(term), out_fd, &error) != OK) {
      *why = "TERM=" + std::string(term) + " names no terminal known here";
    } else {
      char *cup = tigetstr(const_cast<char *>("cup"));
      if (cup == nullptr || cup == reinterpret_cast<char *>(-1)) {
        *why = "TERM=" + std::string(term) + " cannot place the cursor";
      }
      del_curterm(cur_term);
    }
  }
  if (!why->empty()) {
    if (forced) {
      *why = "W32_DIALOG=tui: " + *why;
      return kFaceRefused;
    }
    return kFaceScript;
  }
  return kFaceTui;
}

bool tui_active() {
  return g_tui != nullptr;
}

INT_PTR tui_dialog_box(const RcDialog &tmpl, DLGPROC proc, LPARAM param, std::FILE *in,
                       std::FILE *out) {
  bool outer = g_tui == nullptr;
  if (outer && !start_session(in, out)) {
    std::fprintf(stderr, "w32: DialogBoxParamA: the terminal cannot be set up\n");
    return -1;
  }
  HWND dlg = dialog_create(tmpl, proc, param);
  INT_PTR result = -1;
  if (dlg != nullptr) {
    TuiDialog d;
    d.dlg = dlg;
    d.focus = tui_first_tab_stop(dlg);
    g_tui->dialogs.push_back(&d);
    result = tui_run_dialog(&d);
    g_tui->dialogs.pop_back();
    dialog_destroy(dlg);
  }
  if (outer && g_tui != nullptr) {
    end_session();
  }
  return result;
}
