/*
 * Keeps the menu strip's entries and, for a graphic client, writes each change as a command into
 * the screen state's menu strip output. The list is changed first and the matching command written
 * after it, so both describe the same strip. For other client kinds the list still works but
 * nothing is written. Script indexes pass through Base, while the positions in the commands count
 * from 0.
 */
#include "engine/script/classes/CvbaMenuStrip.h"

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/runtime/CmClient.h"
#include "engine/script/EnvTypeLib.h"

namespace {

using vx::Method;
using S = CvbaMenuStrip;

constexpr vx::DispMember kMembers[] = {
    Method<&S::AppendItem>(1, u"AppendItem(Action As Variant, Display As Variant, Optional ImageName As Variant)"),
    Method<&S::Clear>(2, u"Clear()"),
    Method<&S::Count>(3, u"Count() As Variant"),
    Method<&S::Item>(4, u"Item(Index As Long) As Variant"),
    Method<&S::RemoveItem>(5, u"RemoveItem(Index As Long)"),
    Method<&S::RemoveItemByName>(6, u"RemoveItemByName(Action As Variant)"),
    Method<&S::Reset>(7, u"Reset()"),
    Method<&S::SetItem>(8, u"SetItem(iIndex As Long, Action As Variant, Display As Variant, ImageName As Variant)"),
    Method<&S::Show>(9, u"Show(ShowMenu As Boolean)"),
    Method<&S::Refresh>(10, u"Refresh()"),
};

std::u16string Text(const VARIANT* v) {
  CstrBuf t;
  ArgText(v, t);
  return t.GetText();
}

}  // namespace

const vx::DispInterface CvbaMenuStrip::kDispInterface{
    "5E2A7C31-0500-7662-614D-534300000000"_guid, u"_vbaMenuStrip", kMembers, &kVexloEnvLib,
    TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// True also proves that m_pEnv is set; the writers below rely on this and use it without another
// check.
bool S::Graphic() const { return m_pEnv && m_pEnv->m_nClientKind == kClientGraphic; }

// With one-based lists 1 becomes 0, and a script's 0 becomes -1, which the callers' range checks
// refuse.
LONG S::Base(LONG index) const { return m_pEnv && m_pEnv->m_bOneBasedLists ? index - 1 : index; }

// The client's own state takes precedence; m_bShown serves when there is no client to ask.
bool S::Shown() const {
  return m_pEnv && m_pEnv->m_pClient ? m_pEnv->m_pClient->MenuStripShown() : m_bShown;
}

// Writes the command byte alone. A command with arguments must have them written straight after
// it, before any other command.
void S::WriteCommand(BYTE command) {
  if (!Graphic()) return;
  m_pEnv->ScreenState().MenuStripOutput().WriteRawByte(command);
  m_pEnv->ScreenState().MarkChanged();
}

// The order is fixed: command, position, action, display, image. AppendItem passes -1 instead of a
// position.
void S::WriteItem(LONG index, const Entry& e) {
  if (!Graphic()) return;
  CbyteBuf& out = m_pEnv->ScreenState().MenuStripOutput();
  WriteCommand(kSetItem);
  out.WriteShort(index);
  out.WriteString(e.action.c_str());
  out.WriteString(e.display.c_str());
  out.WriteString(e.image.c_str());
}

void S::WriteRemove(LONG index) {
  if (!Graphic()) return;
  WriteCommand(kRemoveItem);
  m_pEnv->ScreenState().MenuStripOutput().WriteShort(index);
}

HRESULT S::AppendItem(VARIANT* action, VARIANT* display, VARIANT* imageName) {
  return GuardMember([&] {
    m_Items.push_back({Text(action), Text(display), Text(imageName)});
    WriteItem(-1, m_Items.back());
    return S_OK;
  });
}

HRESULT S::Clear() {
  return GuardMember([&] {
    m_Items.clear();
    // The output is emptied before the clear command is written; the other order would throw that
    // command away.
    if (Graphic()) m_pEnv->ScreenState().MenuStripOutput().Empty();
    WriteCommand(kClearItems);
    return S_OK;
  });
}

HRESULT S::Count(VARIANT* result) {
  ResultLong(result, static_cast<LONG>(m_Items.size()));
  return S_OK;
}

// Returns the entry's action alone, not its display text or image. A refused index leaves empty
// text in the result.
HRESULT S::Item(LONG index, VARIANT* result) {
  ResultText(result, u"");
  const LONG i = Base(index);
  if (i < 0 || i >= static_cast<LONG>(m_Items.size())) return E_INVALIDARG;
  ResultText(result, m_Items[i].action.c_str());
  return S_OK;
}

HRESULT S::RemoveItem(LONG index) {
  const LONG i = Base(index);
  if (i < 0 || i >= static_cast<LONG>(m_Items.size())) return E_INVALIDARG;
  return GuardMember([&] {
    m_Items.erase(m_Items.begin() + i);
    WriteRemove(i);
    return S_OK;
  });
}

// Removes the first entry whose action matches without regard to case; later duplicates stay.
// Finding no match is also a success.
HRESULT S::RemoveItemByName(VARIANT* action) {
  return GuardMember([&] {
    const std::u16string name = Text(action);
    for (size_t i = 0; i < m_Items.size(); ++i)
      if (SameTextNoCase(m_Items[i].action, name)) {
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(i));
        WriteRemove(static_cast<LONG>(i));
        break;
      }
    return S_OK;
  });
}

// Replaces the entries with those of environment property 83; when that is empty the strip stays
// cleared.
HRESULT S::Reset() {
  return GuardMember([&] {
    Clear();
    CstrBuf strip;
    EnvProp(83, strip);
    if (strip.IsEmpty()) return S_OK;
    CmDynArray& dyn = CmDynArray::Shared();
    // The parts of attribute 1, the display texts, decide how many entries there are.
    const int n = dyn.DCountIn(strip.GetBuffer(), 1, 0x0002);
    for (int i = 1; i <= n; ++i) {
      // The property holds displays in attribute 1, actions in 2 and images in 3, but an Entry
      // starts with the action, hence the order 2, 1, 3.
      Entry e{CstrBuf(dyn.Extract(strip.GetBuffer(), 2, i, 0)).GetText(),
              CstrBuf(dyn.Extract(strip.GetBuffer(), 1, i, 0)).GetText(),
              CstrBuf(dyn.Extract(strip.GetBuffer(), 3, i, 0)).GetText()};
      m_Items.push_back(e);
      WriteItem(i - 1, m_Items.back());
    }
    return S_OK;
  });
}

HRESULT S::SetItem(LONG index, VARIANT* action, VARIANT* display, VARIANT* imageName) {
  const LONG i = Base(index);
  // An index equal to the size is allowed and appends: with three entries, position 3 adds a
  // fourth and position 4 is refused.
  if (i < 0 || i > static_cast<LONG>(m_Items.size())) return E_INVALIDARG;
  return GuardMember([&] {
    Entry e{Text(action), Text(display), Text(imageName)};
    if (i == static_cast<LONG>(m_Items.size()))
      m_Items.push_back(e);
    else
      m_Items[i] = e;
    WriteItem(i, e);
    return S_OK;
  });
}

// For a client that is not graphic the call succeeds without recording the wish, so m_bShown keeps
// its value.
HRESULT S::Show(VARIANT_BOOL show) {
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    const bool on = show != VARIANT_FALSE;
    WriteCommand(kShowStrip);
    m_pEnv->ScreenState().MenuStripOutput().WriteBool(on);
    m_bShown = on;
    if (m_pEnv->m_pClient) {
      m_pEnv->m_pClient->ShowMenuStrip(on);
      // The usable height changed by the strip's: the prompts are anchored again.
      m_pEnv->m_pClient->RefreshPrompts();
    }
    return S_OK;
  });
}

// Sends the whole strip again from m_Items without changing it. Emptying the output also drops a
// show command still waiting there, so the visibility is written again after the entries.
HRESULT S::Refresh() {
  return GuardMember([&] {
    if (!Graphic()) return S_OK;
    m_pEnv->ScreenState().MenuStripOutput().Empty();
    WriteCommand(kClearItems);
    for (size_t i = 0; i < m_Items.size(); ++i) WriteItem(static_cast<LONG>(i), m_Items[i]);
    WriteCommand(kShowStrip);
    m_pEnv->ScreenState().MenuStripOutput().WriteBool(Shown());
    return S_OK;
  });
}
