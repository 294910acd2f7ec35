/*
 * Expands a file path, cuts it at the last slash or backslash and creates the folders named before
 * it.
 */
#include "cnc/CncFiles.h"

#include <string>

#include "common/CioFile.h"

void CreateFoldersOf(const WCHAR* filePath) {
  CstrBuf folder(filePath);
  CioFile::ExpandPath(folder);
  const std::u16string text(folder.GetText());
  const size_t slash = text.find_last_of(u"\\/");
  if (slash == std::u16string::npos || slash == 0) return;
  folder.SetText(text.substr(0, slash).c_str());
  CioFile::CreateFolders(folder);
}
