/*
 * Carries a host application's screen stream to the client, or decodes it into escape sequences
 * for a character terminal. Both paths share m_screen, which is filled by starting a scrape, by
 * setting PROP_HOST_VALUE, or by a capture when WriteTypeData finds it empty. Serialize empties
 * the buffer after sending, while DrawText only reads it and rewinds it. The decoder keeps its
 * cursor, attribute and screen width in members, so each stream command builds on the state left
 * by those before it.
 */
#include "engine/screens/CmPromptHostScreen.h"

#include <algorithm>
#include <string>

#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "platform/com/Variant.h"

using namespace ScreenWire;

namespace {

// Turns an attribute byte into an SGR code: normal 0, bold 1, reverse 7, underline 4, concealed 8.
// A byte not listed, such as the combination 3, keeps the current code.
int AttributeCode(int byte, int current) {
  switch (byte) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 7;
    case 8: return 4;
    case 64: return 8;
    default: return current;
  }
}

// Colour bytes to the offset of an SGR colour (30/40 black .. 37/47 white).
int ColourCode(int byte, int base, int current) {
  // Byte 5 with base 30 gives 30 + 1 = 31, a red foreground; byte 2 with base 40 gives 44, a blue
  // background. Entry 0 only fills the place of index 0, which the range test keeps out, so 0
  // leaves the colour as it was.
  static const int kOffset[] = {-1, 0, 4, 2, 6, 1, 5, 3, 7, 4, 2, 6, 1, 5, 3, 7, 7};
  return byte >= 1 && byte <= 16 ? base + kOffset[byte] : current;
}

WCHAR LineDrawing(int code) {
  if ((code >= 15 && code <= 20) || code == 23 || code == 24 || (code >= 110 && code <= 115) || code == 118 ||
      code == 119)
    return u'-';
  if (code == 21 || code == 22 || code == 25 || code == 116 || code == 117 || code == 120) return u'|';
  return u' ';
}

}  // namespace

void CmPromptHostScreen::LoadFieldRef(CdynBuf& record) {
  // The base class must read first: both take their fields from the same cursor, and the host name
  // follows the common ones.
  CmPrompt::LoadFieldRef(record);
  m_nSourceId = m_pHost->ResolveHost(record.Next(u""));
}

void CmPromptHostScreen::CreateScriptObject(int promptNumber) {
  m_pHost->SetHostScreenPrompt(promptNumber);
  CmPrompt::CreateScriptObject(promptNumber);
}

// The pending screen goes out once: it is emptied after every send.
void CmPromptHostScreen::Serialize(CbyteBuf& stream, bool full) {
  CmPrompt::Serialize(stream, full);
  m_screen.Empty();
}

void CmPromptHostScreen::WriteTypeData(CbyteBuf& s) {
  // A pending screen takes precedence over a new capture. When the capture fails, whatever it left
  // behind is dropped and an empty block is written.
  if (m_screen.GetLength() == 0 && !m_pHost->CaptureScreen(m_nSourceId, m_screen)) m_screen.Empty();
  s.WriteBlock(m_screen.GetBuffer(), m_screen.GetLength());
}

bool CmPromptHostScreen::Scrape(bool start) {
  if (m_nSourceId <= 0) return false;
  // Received into a local buffer, so a failed call leaves the pending screen untouched. Stopping a
  // scrape does not change it either.
  CbyteBuf first;
  if (!m_pHost->Scrape(m_nSourceId, start, first)) return false;
  if (start) {
    m_screen.Empty();
    m_screen.AppendBuf(first);
  }
  return true;
}

bool CmPromptHostScreen::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_HOST_SOURCEID: v.SetByte(static_cast<BYTE>(m_nSourceId)); return true;
    case PROP_HOST_VALUE:
      m_screen.SetReadPos(0);
      v.SetArray(m_screen.ToSafeArray());
      return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptHostScreen::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_HOST_SOURCEID: m_nSourceId = v.GetLong(); break;
    case PROP_HOST_SCRAPE: Scrape(v.GetBool()); break;
    case PROP_HOST_VALUE: {
      SAFEARRAY* array = v.GetArray();
      void* data = nullptr;
      if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        // The element count serves as the byte count, so the array must be one-dimensional with
        // one-byte elements. The unaccess call below has to follow every successful access, or the
        // array stays locked.
        m_screen.WriteRaw(data, static_cast<LONG>(array->rgsabound[0].cElements));
        SafeArrayUnaccessData(array);
      }
      break;
    }
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  QueueChange(id, 0, 0);
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  return true;
}

// ---- Terminal ----

void CmPromptHostScreen::SendAttribute(CmTermWriter& writer) {
  writer.WriteChar(0x1B);
  writer.WriteChar('[');
  writer.WriteNumber(m_nAttribute);
  writer.WriteChar('m');
}

// Rows and columns stay inside the field unless the field sizes itself.
void CmPromptHostScreen::Position(CmTermWriter& writer) {
  // Works on copies, so the tracked position keeps its true value even outside the field. Field
  // coordinates count from 0 and stream positions from 1: left 5 and column 1 give terminal column
  // 6. The sums are made in 64 bits so they cannot overflow before being capped.
  int row = m_nRow, column = m_nColumn;
  if (!m_bUnclipped) {
    row = std::min<int>(row, m_field.height);
    column = std::min<int>(column, m_field.width);
  }
  writer.WriteChar(0x1B);
  writer.WriteChar('[');
  writer.WriteNumber(static_cast<LONG>(std::min<long long>(static_cast<long long>(m_field.top) + row, 0x7FFFFFFF)));
  writer.WriteChar(';');
  writer.WriteNumber(static_cast<LONG>(std::min<long long>(static_cast<long long>(m_field.left) + column, 0x7FFFFFFF)));
  writer.WriteChar('H');
}

void CmPromptHostScreen::DrawChar(CmTermWriter& writer, int code) {
  // Codes from 256 up take two cells. In a field 10 wide, one at column 10 would end at 11 and is
  // dropped, while a single-cell character still fits.
  const int cells = code < 256 ? 1 : 2;
  const bool fits = m_bUnclipped || (m_nColumn + cells - 1 <= m_field.width && m_nRow <= m_field.height);
  if (fits) {
    WCHAR text[2] = {m_bLineDrawing ? LineDrawing(code) : static_cast<WCHAR>(code), 0};
    // Control codes become a blank, so the terminal does not act on them and the cell is still
    // filled.
    if (!m_bLineDrawing && code < 32) text[0] = u' ';
    writer.WriteText(text, false, false);
  }
  // The column advances even for a dropped character, otherwise the later ones would land too far
  // left. On an 80-column screen the character at 80 moves it to 81, which wraps to column 1 of
  // the next row; without a known width nothing wraps.
  m_nColumn += cells;
  if (m_nScreenColumns > 0 && m_nColumn > m_nScreenColumns) {
    m_nColumn = 1;
    ++m_nRow;
    Position(writer);
  }
}

void CmPromptHostScreen::DrawText(CmTermWriter& writer, bool force) {
  // Taken before the base class draws, so the decision holds whatever that call does to the flag.
  const bool redraw = m_field.changed || force;
  CmPrompt::DrawText(writer, force);
  if (!redraw) return;
  m_screen.SetReadPos(0);
  m_bUnclipped = m_field.autosize != 0;
  SendAttribute(writer);
  Position(writer);
  auto byte = [this]() { return static_cast<int>(m_screen.ReadByte()); };
  while (m_screen.More()) {
    switch (byte()) {
      case kText:
        while (m_screen.More()) {
          // Low byte first: the two reads are sequenced, not left to the compiler.
          const int low = byte();
          // In two-byte mode 0x41 followed by 0x01 gives 0x141. A code of 0 ends the text, so
          // there the terminator is two zero bytes.
          const int code = m_bTwoByte ? low | byte() << 8 : low;
          if (code == 0) break;
          DrawChar(writer, code);
        }
        break;
      case kAttribute: {
        const int attribute = byte();
        // The top bit selects line drawing and the other seven hold the attribute: 0x84 turns line
        // drawing on and gives SGR code 7. The background byte comes before the foreground byte.
        m_bLineDrawing = (attribute & 0x80) != 0;
        m_nAttribute = AttributeCode(attribute & 0x7F, m_nAttribute);
        m_nBackground = ColourCode(byte(), 40, m_nBackground);
        m_nForeground = ColourCode(byte(), 30, m_nForeground);
        SendAttribute(writer);
        break;
      }
      case kCursor:
        m_nColumn = byte();
        m_nRow = byte();
        Position(writer);
        break;
      case kHeader:
        m_nColumn = m_nRow = 1;
        m_nScreenColumns = byte();
        m_nScreenRows = byte();
        m_nAttribute = AttributeCode(byte(), m_nAttribute);
        m_nBackground = ColourCode(byte(), 40, m_nBackground);
        m_nForeground = ColourCode(byte(), 30, m_nForeground);
        m_bTwoByte = byte() != 0;
        // Two header bytes are read and dropped; without this the loop would take them for
        // commands.
        byte(), byte();
        SendAttribute(writer);
        break;
      case kClear:
        m_nColumn = m_nRow = 1;
        writer.ClearScreen();
        break;
      default: break;  // unknown commands carry nothing
    }
  }
  m_screen.SetReadPos(0);
  // Converts the 1-based stream position to the 0-based screen coordinates of the field: left 5
  // and column 3 put the caret at 7.
  m_nCaretColumn = static_cast<int>(m_field.left) + m_nColumn - 1;
  m_nCaretRow = static_cast<int>(m_field.top) + m_nRow - 1;
}
