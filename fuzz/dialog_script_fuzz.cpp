// Fuzz target of the dialog runtime's script reader. The bytes are read as
// a script line by line; each line that reads as an action must survive
// being written back in its plain form. Then the whole script drives a
// modal dialog (a small template with the installer's control IDs), with a
// dialog procedure that adds list items, asks before it cancels and ends
// on OK or the close command, so that message boxes nest in the script.
#include "fuzz_util.h"

#include "dialog_internal.h"
#include "w32_hooks.h"

#include <cstdio>
#include <string>

namespace {

std::string QuoteText(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out + "\"";
}

void CheckLine(const std::string &line) {
  ScriptAction action;
  std::string error;
  if (!script_parse(line, &action, &error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  switch (action.kind) {
  case ScriptAction::kClick: {
    FUZZ_CHECK(action.id >= -32768 && action.id <= 65535);
    ScriptAction again;
    FUZZ_CHECK(script_parse("click " + std::to_string(action.id), &again, &error));
    FUZZ_CHECK(again.kind == ScriptAction::kClick && again.id == action.id);
    break;
  }
  case ScriptAction::kSelect:
  case ScriptAction::kDblClick: {
    FUZZ_CHECK(!action.text.empty() || line.find('"') != std::string::npos);
    const char *word = action.kind == ScriptAction::kSelect ? "select " : "dblclick ";
    ScriptAction again;
    bool ok = script_parse(word + QuoteText(action.text), &again, &error);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(again.kind == action.kind && again.text == action.text);
    break;
  }
  default:
    break;
  }
}

INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM) {
  static char text[256];
  switch (msg) {
  case WM_INITDIALOG:
    SendDlgItemMessageA(dlg, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Generic"));
    SendDlgItemMessageA(dlg, 101, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Marlox 15"));
    CheckRadioButton(dlg, 113, 114, 113);
    return FALSE;
  case WM_COMMAND:
    switch (LOWORD(wparam)) {
    case 101:
      if (HIWORD(wparam) == LBN_DBLCLK) {
        HWND list = GetDlgItem(dlg, 101);
        LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
        if (index != LB_ERR) {
          SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(text));
          SetDlgItemTextA(dlg, 110, text);
        }
      }
      break;
    case IDOK:
      GetDlgItemTextA(dlg, 110, text, 255);
      if (text[0] == '\0') {
        MessageBoxA(dlg, "Please fill out all information before exit", "Message", MB_OK);
      } else {
        EndDialog(dlg, 1);
      }
      break;
    case IDCANCEL:
      if (MessageBoxA(dlg, "Do not update the information?", "Message", MB_OKCANCEL) == IDOK) {
        EndDialog(dlg, 1);
      }
      break;
    default:
      break;
    }
    return FALSE;
  case WM_SYSCOMMAND:
    if (wparam == SC_CLOSE) {
      EndDialog(dlg, 1);
      return TRUE;
    }
    return FALSE;
  default:
    return FALSE;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  if (size == 0) {
    return 0;
  }
  std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  FUZZ_CHECK(in != nullptr);
  std::string line;
  std::string error;
  std::size_t lines = 0;
  while (script_read_line(in, &line, &error)) {
    ++lines;
    FUZZ_CHECK(line.size() <= kScriptMaxLine);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    if (error.empty()) {
      FUZZ_CHECK(line.find('\0') == std::string::npos);
      CheckLine(line);
    }
  }
  FUZZ_CHECK(lines <= size);
  std::fclose(in);

  // Building the dialog reads its resource script each time, which costs
  // more than everything else here: one input in four drives it.
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h = (h ^ data[i]) * 16777619u;
  }
  if (h % 4 != 0) {
    return 0;
  }
  static std::FILE *out = std::fopen("/dev/null", "wb");
  in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  FUZZ_CHECK(in != nullptr && out != nullptr);
  w32_dialog_set_streams(in, out);
  INT_PTR result = DialogBoxParamA(w32_instance(), "FuzzDialog", nullptr, Proc, 0);
  // Every way out ends the dialog with 1; the end of the input closes it.
  FUZZ_CHECK(result == 1);
  w32_dialog_set_streams(nullptr, nullptr);
  std::fclose(in);
  w32_clear_message_boxes();
  return 0;
}
