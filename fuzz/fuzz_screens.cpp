// The list texts of the screen model over hostile input: a list-data text
// (rows with their values, then column records) as scripts and connectors
// hand it to list prompts, and the column-and-row block as the client reads
// it. Whatever is parsed is written again and must parse back to the same.
#include <cstdint>
#include <string>

#include "engine/screens/CmListData.h"
#include "interfaces/ScreenWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as UTF-16 units (an odd last byte is dropped).
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u != 0) text += u;
  }
  CmListContent list;
  list.ParseListText(text.c_str());
  if (list.GetRowCount() > CmListContent::kMaxRows || list.GetColumnCount() > CmListContent::kMaxColumns)
    __builtin_trap();
  CstrBuf written;
  list.WriteListText(written);
  CmListContent again;
  again.ParseListText(written.GetText());
  CstrBuf rewritten;
  again.WriteListText(rewritten);
  if (!rewritten.Equals(written.GetText(), true)) __builtin_trap();

  CbyteBuf block;
  list.WriteBlock(block);
  ScreenWire::ListBlock read;
  if (!ScreenWire::ReadListBlock(block, false, read) || static_cast<int>(read.rows.size()) != list.GetRowCount())
    __builtin_trap();

  // The raw bytes as a block, as a hostile engine could send them.
  CbyteBuf raw;
  raw.SetData(data, static_cast<LONG>(size));
  ScreenWire::ListBlock hostile;
  ScreenWire::ReadListBlock(raw, size % 2 == 1, hostile);
  return 0;
}
