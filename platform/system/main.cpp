// The process entry of a program built on our layer: runs WinMain as
// Windows would, with no command line, and exits with its result.
//
// The Windows programs take no arguments. Here --help and --version are
// answered without running the program, and any other argument is refused:
// a mistyped option must not run an installer that writes the registry.
#include "krand_version.h"
#include "w32_hooks.h"
#include "w32_layer.h"

#include <cstdio>
#include <cstring>

namespace {

const char *g_help = nullptr;

const char *invoked_name(const char *argv0) {
  if (argv0 == nullptr || *argv0 == '\0') {
    return "program";
  }
  const char *slash = std::strrchr(argv0, '/');
  return slash != nullptr ? slash + 1 : argv0;
}

} // namespace

void w32_set_program_help(const char *text) {
  g_help = text;
}

int main(int argc, char **argv) {
  if (argc > 1) {
    const char *name = invoked_name(argv[0]);
    const char *arg = argv[1];
    if (argc == 2 && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
      std::printf("usage: %s [--help | --version]\n%s", name, g_help != nullptr ? g_help : "");
      return 0;
    }
    if (argc == 2 && std::strcmp(arg, "--version") == 0) {
      std::printf("%s (%s) %s\n", name, KRAND_PACKAGE, KRAND_VERSION);
      return 0;
    }
    std::fprintf(stderr,
                 "usage: %s [--help | --version]\n"
                 "%s: takes no arguments (%s --help tells more)\n",
                 name, name, name);
    return 2;
  }
  static char command_line[] = "";
  return WinMain(w32_instance(), nullptr, command_line, SW_SHOWNORMAL);
}
