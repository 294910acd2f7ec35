/*
 * Turns a script's screen calls into bytes for the connected client and gathers them in the
 * environment's screen output. The drawing methods branch on the client kind: command bytes for a
 * graphic client, escape sequences for a terminal. Print and the pieces of a terminal's DrawLine
 * meet in PrintAt, which takes coordinates already scaled to client units. Terminal drawing runs
 * StartBatch first, so that m_bReverse agrees with the attributes the pending output sets. Refresh
 * and ResetCursor write no drawing bytes here; they ask the open box or the client to draw.
 * SetPrinter and WriteRaw are static and need only an environment.
 */
#include "engine/script/classes/CvbaUI.h"

#include <algorithm>
#include <string>

#include "common/VarArgs.h"
#include "engine/runtime/CmClient.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/EnvTypeLib.h"

namespace {

using vx::Method;

// Each row ties a dispatch number and a script signature to a method. The defaults of optional
// arguments stand in the signature text, since the C++ methods declare none.
constexpr vx::DispMember kMembers[] = {
    Method<&CvbaUI::Bell>(1, u"Bell(Optional Beeps As Long = 1)"),
    Method<&CvbaUI::Clear>(2, u"Clear(Optional SendNow As Boolean = False)"),
    Method<&CvbaUI::ClearEOL>(3, u"ClearEOL()"),
    Method<&CvbaUI::ClearEOP>(4, u"ClearEOP()"),
    Method<&CvbaUI::DrawLine>(5, u"DrawLine(StartCol As Variant, StartRow As Variant, EndCol As Variant, "
                                 u"EndRow As Variant, Optional SendNow As Boolean = False)"),
    Method<&CvbaUI::Height>(6, u"Height() As Variant"),
    Method<&CvbaUI::Print>(7, u"Print(Col As Variant, Row As Variant, Optional Text As Variant, "
                              u"Optional ReverseVideo As Boolean = False, Optional ClearEOL As Boolean = False, "
                              u"Optional SendNow As Boolean = False)"),
    Method<&CvbaUI::Refresh>(8, u"Refresh()"),
    Method<&CvbaUI::ResetCursor>(9, u"ResetCursor(Optional SendNow As Boolean = False)"),
    Method<&CvbaUI::ReverseOn>(10, u"ReverseOn()"),
    Method<&CvbaUI::ReverseOff>(11, u"ReverseOff()"),
    Method<&CvbaUI::Width>(12, u"Width() As Variant"),
};

constexpr BYTE kEsc = 27;
// The event guard bit that OnRefresh runs under.
constexpr DWORD kRefreshRunning = 0x40000;
const BYTE kReverseOn[] = {kEsc, '[', '7', 'm'};
// Attribute 0 resets every attribute, not reverse video alone, so it also serves as the plain
// start of a batch.
const BYTE kReverseOff[] = {kEsc, '[', '0', 'm'};
// Erasing with 2J leaves the cursor where it was; the H after it moves the cursor to the top left.
const BYTE kClearHome[] = {kEsc, '[', '2', 'J', kEsc, '[', 'H'};
const BYTE kClearLine[] = {kEsc, '[', 'K'};
const BYTE kClearPage[] = {kEsc, '[', 'J'};
// A terminal passes what follows this sequence to its printer until kPrinterOff arrives, so the
// two must be paired.
const BYTE kPrinterOn[] = {kEsc, '[', '5', 'i'};
const BYTE kPrinterOff[] = {kEsc, '[', '4', 'i'};

// The length comes from the array type, so a sequence may hold any byte and needs no terminator.
template <size_t N>
void Put(CbyteBuf& out, const BYTE (&seq)[N]) {
  out.WriteRaw(seq, static_cast<LONG>(N));
}

// PrintAt asks this before its terminal test: these kinds get the bare text without position,
// colour or clearing.
bool IsDebugOnlyKind(LONG kind) {
  return kind == kClientVoice || kind == kClientTmEvent || kind == kClientTmQueue || kind == kClientVoiceSocket;
}

// The number starts at 0 and the missing flag is dropped, so callers cannot tell an omitted
// coordinate from a given one.
LONG ArgLong(const VARIANT* v) {
  LONG n = 0;
  bool missing = false;
  GetArgLong(v, n, &missing);
  return n;
}

}  // namespace

const vx::DispInterface CvbaUI::kDispInterface{"5E2A7C31-0500-7662-6155-490000000000"_guid, u"_vbaUI", kMembers,
                                               &kVexloEnvLib,
                                               TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// A null environment counts as no terminal, which lets the static helpers call this without a
// check of their own.
bool CvbaUI::IsTerminal(const CmEnvironment* env) {
  return env && IsTerminalClient(env->m_nClientKind);
}

LONG CvbaUI::ScaledX(const CmEnvironment* env, LONG value) { return env ? env->PutScaledX(value) : value; }

LONG CvbaUI::ScaledY(const CmEnvironment* env, LONG value) { return env ? env->PutScaledY(value) : value; }

// Height, Width, ReverseOn and ReverseOff come here even without an environment, hence the null
// check.
void CvbaUI::Changed() {
  if (m_pEnv) m_pEnv->ScreenState().MarkChanged();
}

// Dereferences the environment unchecked; callers must have tested m_pEnv.
void CvbaUI::SendNow() { vbachannel::Send(m_pEnv, m_pEnv->ScreenState().ScreenOutput(), vbachannel::kScreen); }

void CvbaUI::StartBatch() {
  // Output already pending has set its attributes, and a reset in its middle would undo a
  // ReverseOn waiting there. Only an empty buffer gets the reset, and m_bReverse is brought in
  // line with it.
  if (m_pEnv->ScreenState().ScreenOutput().GetLength() != 0) return;
  Put(m_pEnv->ScreenState().ScreenOutput(), kReverseOff);
  m_bReverse = false;
}

// Writes the sequence even when the state is already right; callers that want to save bytes
// compare m_bReverse first. Both must change together, or PrintAt would leave out a switch the
// terminal needs.
void CvbaUI::WriteReverse(bool on) {
  if (on)
    Put(m_pEnv->ScreenState().ScreenOutput(), kReverseOn);
  else
    Put(m_pEnv->ScreenState().ScreenOutput(), kReverseOff);
  m_bReverse = on;
}

HRESULT CvbaUI::Bell(LONG beeps) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    // The graphic command carries the count in one byte, so it is held to 0 to 255: -3 becomes 0
    // and 300 becomes 255.
    const LONG n = std::clamp<LONG>(beeps, 0, 255);
    CbyteBuf& out = m_pEnv->ScreenState().ScreenOutput();
    if (m_pEnv->m_nClientKind == kClientGraphic) {
      out.WriteRawByte(kBell);
      out.WriteRawByte(n);
    } else if (IsTerminal(m_pEnv)) {
      StartBatch();
      // A terminal has no count to send, so 3 beeps are three BEL characters.
      for (LONG i = 0; i < n; ++i) out.WriteRawByte(7);
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::Clear(VARIANT_BOOL sendNow) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    if (m_pEnv->m_nClientKind == kClientGraphic) {
      m_pEnv->ScreenState().ScreenOutput().WriteRawByte(kClearScreen);
    } else if (IsTerminal(m_pEnv)) {
      StartBatch();
      // Reverse can still be on here only when output was pending, since StartBatch clears it for
      // an empty buffer. It is switched off so that the erase runs with plain attributes.
      if (m_bReverse) WriteReverse(false);
      Put(m_pEnv->ScreenState().ScreenOutput(), kClearHome);
      if (sendNow) SendNow();
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::ClearEOL() {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    if (m_pEnv->m_nClientKind == kClientGraphic) {
      m_pEnv->ScreenState().ScreenOutput().WriteRawByte(kClearEol);
    } else if (IsTerminal(m_pEnv)) {
      StartBatch();
      if (m_bReverse) WriteReverse(false);
      Put(m_pEnv->ScreenState().ScreenOutput(), kClearLine);
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::ClearEOP() {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    if (m_pEnv->m_nClientKind == kClientGraphic) {
      m_pEnv->ScreenState().ScreenOutput().WriteRawByte(kClearEop);
    } else if (IsTerminal(m_pEnv)) {
      StartBatch();
      if (m_bReverse) WriteReverse(false);
      Put(m_pEnv->ScreenState().ScreenOutput(), kClearPage);
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::DrawLine(VARIANT* startCol, VARIANT* startRow, VARIANT* endCol, VARIANT* endRow,
                         VARIANT_BOOL sendNow) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    // The corners are scaled once, here. The pieces BoxPieces hands back go to PrintAt, which does
    // not scale again.
    const LONG c1 = ScaledX(m_pEnv, ArgLong(startCol)), r1 = ScaledY(m_pEnv, ArgLong(startRow));
    const LONG c2 = ScaledX(m_pEnv, ArgLong(endCol)), r2 = ScaledY(m_pEnv, ArgLong(endRow));
    if (m_pEnv->m_nClientKind == kClientGraphic) {
      CbyteBuf& out = m_pEnv->ScreenState().ScreenOutput();
      out.WriteRawByte(kLine);
      // The order is part of the command: start column, start row, end column, end row.
      for (LONG v : {c1, r1, c2, r2}) out.WriteShort(v);
      if (sendNow) SendNow();
    } else if (IsTerminal(m_pEnv)) {
      // Only what the screen shows is drawn: a line far off it would otherwise
      // fill the pending output with cells nobody sees.
      auto extent = [](LONG n) { return n > 0 ? static_cast<long long>(n) : CmTermWriter::kMaxCells; };
      // An 80 by 24 screen gives the clip 0, 0, 80, 24. A width or height of 0 or less counts as
      // unknown and falls back to kMaxCells, so the line is still bounded.
      const CmTermWriter::CellClip screen{0, 0, extent(m_pEnv->m_nScreenWidth), extent(m_pEnv->m_nScreenHeight)};
      CmTermWriter::BoxPieces(c1, r1, c2, r2, screen, [this](int column, int row, const WCHAR* text) {
        PrintAt(column, row, text, false, false, false);
      });
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::Height(VARIANT* result) {
  // The stored size is returned without scaling, and 0 when no environment is attached.
  ResultLong(result, m_pEnv ? m_pEnv->m_nScreenHeight : 0);
  Changed();
  return S_OK;
}

HRESULT CvbaUI::Width(VARIANT* result) {
  ResultLong(result, m_pEnv ? m_pEnv->m_nScreenWidth : 0);
  Changed();
  return S_OK;
}

HRESULT CvbaUI::Print(VARIANT* col, VARIANT* row, VARIANT* text, VARIANT_BOOL reverse, VARIANT_BOOL clearEol,
                      VARIANT_BOOL sendNow) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    CstrBuf value;
    ArgText(text, value);
    PrintAt(ScaledX(m_pEnv, ArgLong(col)), ScaledY(m_pEnv, ArgLong(row)), value.GetBuffer(), reverse != 0,
            clearEol != 0, sendNow != 0);
    Changed();
    return S_OK;
  });
}

// Negative coordinates have a meaning on terminals: if either is negative the cursor is not moved,
// and a negative row also ends the text with a line break, so output runs on like a log.
void CvbaUI::PrintAt(LONG col, LONG row, const WCHAR* text, bool reverse, bool clearEol, bool sendNow) {
  if (!m_pEnv) return;
  CbyteBuf& out = m_pEnv->ScreenState().ScreenOutput();
  const WCHAR* t = text ? text : u"";
  const LONG kind = m_pEnv->m_nClientKind;
  if (kind == kClientGraphic) {
    out.WriteRawByte(kText);
    out.WriteShort(col);
    out.WriteShort(row);
    out.WriteString(t);
    if (clearEol) out.WriteRawByte(kClearEol);
    return;
  }
  if (IsDebugOnlyKind(kind)) {
    // Only the development environment's debugging link sees these.
    CbyteBuf line;
    // The text goes into a buffer of its own and out at once, so the screen output stays
    // untouched.
    line.WriteString(t);
    if (m_pEnv->m_pClient) m_pEnv->m_pClient->Send(line, false, true);
    return;
  }
  if (!IsTerminal(m_pEnv)) return;
  StartBatch();
  // At most one of these two lines writes, and none when the state already fits. The argument
  // decides for this text, so a ReverseOn before it does not carry into a print with reverse
  // false.
  if (m_bReverse && !reverse) WriteReverse(false);
  if (!m_bReverse && reverse) WriteReverse(true);
  if (col >= 0 && row >= 0) {
    // Terminal positions count from 1 and name the row first: column 9, row 4 becomes ESC [5;10H.
    std::string move = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    out.WriteRaw(move.data(), static_cast<LONG>(move.size()));
  }
  CmTermWriter::WriteShownText(out, m_pEnv->m_nCodePage, t);
  // Clears from the cursor, so it must follow the text; before it, the text would be written over
  // a cleared line but leave nothing to erase behind it.
  if (clearEol) Put(out, kClearLine);
  if (row < 0) out.WriteRaw("\r\n", 2);
  if (sendNow) SendNow();
}

HRESULT CvbaUI::Refresh() {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    m_pEnv->ScreenState().MarkEndRecord();
    // What is shown is drawn again whole: a pick list or box over the form, else the form.
    switch (m_pEnv->m_nDisplayMode) {
      case CmMenu::kDisplayMode:
        m_pEnv->m_Menu.Refresh(true, false);
        break;
      case CmInputBox::kDisplayMode:
        m_pEnv->m_InputBox.Refresh(true);
        break;
      case CmMsgBox::kDisplayMode:
        m_pEnv->m_MsgBox.Refresh(true, false);
        break;
      default:
        // With no box open the client sends the form; without a client nothing is drawn.
        if (m_pEnv->m_pClient) m_pEnv->m_pClient->SendScreen();
        break;
    }
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::ResetCursor(VARIANT_BOOL sendNow) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    // From inside OnRefresh the screen is being built already: sending now
    // would nest one screen inside the other.
    const DWORD refreshing = (m_pEnv->m_Events.FormGuard() | m_pEnv->m_Events.SystemGuard()) & kRefreshRunning;
    // Sends the whole screen through the client rather than just the pending bytes. In all other
    // cases the call only marks the screen changed.
    if (sendNow && IsTerminal(m_pEnv) && m_pEnv->m_pClient && !refreshing) m_pEnv->m_pClient->SendScreen();
    Changed();
    return S_OK;
  });
}

HRESULT CvbaUI::ReverseOn() {
  if (m_pEnv && IsTerminal(m_pEnv)) WriteReverse(true);
  Changed();
  return S_OK;
}

HRESULT CvbaUI::ReverseOff() {
  if (m_pEnv && IsTerminal(m_pEnv)) WriteReverse(false);
  Changed();
  return S_OK;
}

// Clients that are no terminals get no bytes, yet their screen state is marked changed as well.
void CvbaUI::SetPrinter(CmEnvironment* env, bool on, bool sendNow) {
  if (!env) return;
  if (IsTerminal(env)) {
    if (on)
      Put(env->ScreenState().ScreenOutput(), kPrinterOn);
    else
      Put(env->ScreenState().ScreenOutput(), kPrinterOff);
    if (sendNow) vbachannel::Send(env, env->ScreenState().ScreenOutput(), vbachannel::kScreen);
  }
  env->ScreenState().MarkChanged();
}

// Null bytes or a length of 0 or less add nothing, but the bracket is still written and the
// pending output still sent. Whatever was waiting in the buffer goes out ahead of these bytes.
void CvbaUI::WriteRaw(CmEnvironment* env, const BYTE* bytes, LONG length, bool bracket) {
  if (!env || !IsTerminal(env)) return;
  CbyteBuf& out = env->ScreenState().ScreenOutput();
  if (bracket) Put(out, kPrinterOn);
  if (bytes && length > 0) out.WriteRaw(bytes, length);
  if (bracket) Put(out, kPrinterOff);
  vbachannel::Send(env, out, vbachannel::kScreen);
}
