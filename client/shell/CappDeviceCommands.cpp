// The screen commands that reach past the screen to the device: a sound
// file, a program started, the input method's conversion mode.
#include <cstdio>

#include "client/shell/CappClient.h"
#include "common/CmIPC.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/ui/Ui.h"

void CappClient::PlaySoundFile() {
  CstrBuf file;
  file.SetText(m_input.ReadString(u""));
  // Synchronously: the commands after it follow the sound, as the engine
  // sent them. No default sound stands in for a file that is missing.
  if (!file.IsEmpty()) PlaySoundW(file.GetBuffer(), nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT);
}

DWORD CappClient::StartProgram(const WCHAR* program, LONG show) {
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESHOWWINDOW;
  start.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &info))
    return GetLastError();
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 0;
}

void CappClient::RunProgram() {
  CstrBuf program;
  program.SetText(m_input.ReadString(u""));
  const LONG show = m_input.ReadLong();
  const DWORD error = program.IsEmpty() ? DWORD{ERROR_FILE_NOT_FOUND}
                      : m_startProgram  ? m_startProgram(program.GetBuffer(), show)
                                        : StartProgram(program.GetBuffer(), show);
  if (error == 0) return;
  // No dialog on failure: the session goes on and the log keeps the reason.
  char text[64];
  std::snprintf(text, sizeof(text), "DeviceShell failed! Error(%#X)", static_cast<unsigned>(error));
  CstrBuf description;
  description.SetText(std::u16string(text, text + std::char_traits<char>::length(text)));
  CmErrorInfo record(0, description.GetBuffer());
  record.source.SetText(u"CappClient.RunProgram");
  g_IPC.LogError(record);
}

void CappClient::SetConversionMode() {
  const LONG mode = m_input.ReadLong();
  if (!m_hMain) return;
  HIMC context = ImmGetContext(m_hMain);
  DWORD conversion = 0, sentence = 0;
  // The sentence mode stays as the input method has it.
  if (context && ImmGetConversionStatus(context, &conversion, &sentence))
    ImmSetConversionStatus(context, static_cast<DWORD>(mode), sentence);
  if (context) ImmReleaseContext(m_hMain, context);
}
