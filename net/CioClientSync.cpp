/*
 * Brings the application objects of one side up to date with the other's by answering one record
 * at a time. CheckLastSync leaves the opening record in m_reply; the caller sends it, and what
 * comes back goes through ProcessBytes or ProcessRecords, whose handlers replace m_reply with the
 * next record to send. An empty reply means there is nothing to send. Stored objects are reached
 * only through the road given to Init; until one is set, reads find nothing and writes fail.
 */
#include "net/CioClientSync.h"

#include <set>
#include <string>
#include <utility>

#include "common/Check.h"
#include "common/CioIniFile.h"
#include "common/CmDynArray.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/Locale.h"

namespace {

// The profile attribute that lists the objects of each synchronized kind.
struct ProfileKind {
  BYTE kind;
  int attribute;
};
// The attribute cannot be computed from the kind: 5 gives 57 and 11 gives 63, both 52 more, but 14
// gives 64.
constexpr ProfileKind kProfileKinds[] = {{5, 57}, {6, 58}, {7, 59}, {9, 61}, {10, 62}, {11, 63}, {14, 64}};

bool SameName(const std::u16string& a, const WCHAR* b) { return WStrCmpI(a.c_str(), b ? b : u"") == 0; }

// Reads one entry field after another while the reader has bytes; a read
// that takes nothing (a damaged record) ends the record.
bool Advanced(CbyteBuf& reader, LONG before) { return reader.GetReadPos() > before; }

}  // namespace

CioClientSync::CioClientSync() : m_pRoad(nullptr), m_hWindow(nullptr) {}

CioClientSync::~CioClientSync() = default;

// Neither pointer nor window is released by this class, so the road must stay valid until another
// Init call replaces it or this object is gone.
void CioClientSync::Init(CioSyncRoad* road, HWND window) {
  m_pRoad = road;
  m_hWindow = window;
}

// Clearing first lets OnProfile reuse one vector for several kinds; without a road, no entries of
// the previous kind are left behind.
bool CioClientSync::SelectCRC(BYTE kind, std::vector<CioSyncRoad::Entry>& out) {
  out.clear();
  return m_pRoad && m_pRoad->SelectCRC(kind, out);
}

bool CioClientSync::ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) {
  record.Empty();
  return m_pRoad && m_pRoad->ReadObject(kind, name, record);
}

// The road appends, and OnItemList passes the same buffer for each object. Without emptying it
// here, an object would be sent with the previous one's bytes in front.
bool CioClientSync::ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) {
  bytes.Empty();
  return m_pRoad && m_pRoad->ReadResource(kind, name, bytes);
}

bool CioClientSync::WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) {
  return m_pRoad && m_pRoad->WriteResource(name, bytes, n);
}

bool CioClientSync::CheckLastSync(const WCHAR* profile, bool force) {
  try {
    m_strProfile.SetText(profile ? profile : u"");
    m_reply.Empty();
    if (!force) {
      static const WCHAR kIni[] = u"%USERDATA%\\Vexlo5\\Client.ini";
      WCHAR today[101] = {};
      GetDateFormatW(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE | DATE_SHORTDATE, nullptr, nullptr, today, 100);
      CioIniFile ini;
      CstrBuf last(ini.GetString(kIni, u"Environment", u"LastSync", u""));
      // The day is compared as text in the user's short date format, so a changed format also
      // counts as a new day. A match returns with the reply still empty.
      if (WStrCmpI(last.GetBuffer(), today) == 0) return true;
      // The day is stamped when the opening record is made, not when the exchange ends.
      ini.WriteString(kIni, u"Environment", u"LastSync", today);
    }
    m_reply.WriteRawByte(kProfile);
    m_reply.WriteString(m_strProfile.GetBuffer());
  } catch (...) {
    vx::LogCaught(u"CioClientSync::CheckLastSync");
  }
  return true;
}

void CioClientSync::ProcessBytes(const BYTE* bytes, LONG n) {
  CbyteBuf reader;
  if (!bytes || n <= 0 || !reader.SetData(bytes, n)) {
    m_reply.Empty();
    return;
  }
  ProcessRecords(reader);
}

// Each handler rebuilds m_reply from empty, so when the bytes hold several records the answer to
// the last one stands. An unknown type byte ends the reading and keeps the reply made so far.
void CioClientSync::ProcessRecords(CbyteBuf& reader) {
  m_reply.Empty();
  try {
    while (reader.More()) {
      switch (reader.ReadByte()) {
        case kProfile:
          OnProfile(reader);
          break;
        case kCrcList:
          OnCrcRequest(reader);
          break;
        case kWanted:
          OnItemList(reader);
          break;
        case kItems:
          OnItems(reader);
          break;
        default:
          return;
      }
    }
  } catch (...) {
    vx::LogCaught(u"CioClientSync::ProcessRecords");
  }
}

void CioClientSync::LogProfileMissing(const WCHAR* text) {
  CmErrorInfo record(0, text);
  record.AddDescription(u"Client synchronization will only synchronize themes.");
  record.SetSource(u"CioClientSync", "OnProfile");
  g_IPC.LogError(record);
}

void CioClientSync::OnProfile(CbyteBuf& reader) {
  CstrBuf name(reader.ReadString(u""));
  CstrBuf profile;
  if (name.GetLength() == 0) {
    LogProfileMissing(u"The Client Synchronization Profile was not specified.");
  } else if (!ReadObject(kKindProfile, name.GetBuffer(), profile) || profile.GetLength() == 0) {
    CstrBuf text(u"The Client Synchronization Profile ");
    text.Append(name.GetBuffer());
    text.Append(u" could not be found.");
    LogProfileMissing(text.GetBuffer());
    profile.Empty();
  }
  m_reply.Empty();
  m_reply.WriteRawByte(kCrcList);
  CmDynArray& dyn = CmDynArray::Shared();
  std::vector<CioSyncRoad::Entry> held;
  for (const ProfileKind& k : kProfileKinds) {
    // A missing or empty profile counts 0 names for each kind, so this loop adds nothing and only
    // the themes below are listed.
    const int listed = profile.GetLength() > 0 ? dyn.DCountIn(profile.GetBuffer(), k.attribute, u'\x0002') : 0;
    if (listed == 0 || !SelectCRC(k.kind, held)) continue;
    for (int v = 1; v <= listed; ++v) {
      CstrBuf wanted(dyn.Extract(profile.GetBuffer(), k.attribute, v, 0));
      if (wanted.GetLength() == 0) continue;
      for (const auto& entry : held) {
        if (!SameName(entry.name, wanted.GetBuffer())) continue;
        m_reply.WriteRawByte(k.kind);
        m_reply.WriteString(entry.name.c_str());
        m_reply.WriteLong(static_cast<LONG>(entry.crc));
        break;
      }
    }
  }
  // Themes need no entry in the profile: all that the road returns are listed, even when no
  // profile was found.
  if (SelectCRC(kKindThemes, held)) {
    for (const auto& entry : held) {
      m_reply.WriteRawByte(kKindThemes);
      m_reply.WriteString(entry.name.c_str());
      m_reply.WriteLong(static_cast<LONG>(entry.crc));
    }
  }
}

void CioClientSync::OnCrcRequest(CbyteBuf& reader) {
  // One list per kind, at index kind - kFirstKind, so kind 15 uses slot 10. Reading them before
  // the loop costs one query per kind, however many entries the record has.
  std::vector<CioSyncRoad::Entry> lists[kLastKind - kFirstKind + 1];
  for (BYTE kind = kFirstKind; kind <= kLastKind; ++kind) SelectCRC(kind, lists[kind - kFirstKind]);
  m_reply.Empty();
  m_reply.WriteRawByte(kWanted);
  bool any = false;
  while (reader.More()) {
    const LONG before = reader.GetReadPos();
    const BYTE kind = reader.ReadByte();
    CstrBuf name(reader.ReadString(u""));
    const DWORD crc = static_cast<DWORD>(reader.ReadLong());
    // The kind byte alone moves the position by one, so the entry must get past before + 1 to show
    // that something followed it.
    if (!Advanced(reader, before + 1)) break;
    // Kinds a device keeps no list of are not asked for: nothing could hold them.
    if (kind < kFirstKind || kind > kLastKind || name.GetLength() == 0) continue;
    bool same = false;
    for (const auto& entry : lists[kind - kFirstKind]) {
      if (!SameName(entry.name, name.GetBuffer())) continue;
      // A stored CRC of 0 never counts as a match, so such an object is asked for again even if
      // the host also sends 0.
      same = entry.crc != 0 && entry.crc == crc;
      break;
    }
    if (same) continue;
    m_reply.WriteRawByte(kind);
    m_reply.WriteString(name.GetBuffer());
    any = true;
  }
  // With nothing wanted the lone type byte is dropped, which leaves an empty reply and ends the
  // exchange.
  if (!any) m_reply.Empty();
}

void CioClientSync::OnItemList(CbyteBuf& reader) {
  m_reply.Empty();
  m_reply.WriteRawByte(kItems);
  CbyteBuf bytes;
  // A sound device names each object once (its list comes from ours); a
  // repeated name would make the answer grow by a whole object each time.
  std::set<std::pair<BYTE, std::u32string>> answered;
  LONGLONG objectBytes = 0;
  while (reader.More()) {
    const LONG before = reader.GetReadPos();
    const BYTE kind = reader.ReadByte();
    CstrBuf name(reader.ReadString(u""));
    if (!Advanced(reader, before + 1)) break;
    if (!answered.insert({kind, WStrFolded(name.GetText())}).second) continue;
    // An object that cannot be read goes with no bytes.
    if (!ReadResource(kind, name.GetBuffer(), bytes)) bytes.Empty();
    // What does not fit this answer is asked for again by the next one.
    objectBytes += bytes.GetLength();
    // With a limit of 32 MB, objects of 20 and 15 MB reach 35, so the second is left out. The size
    // test lets a first object of 40 MB through.
    if (objectBytes > kMaxAnswerBytes && answered.size() > 1) break;
    m_reply.WriteString(name.GetBuffer());
    m_reply.WriteBlock(bytes.GetBuffer(), bytes.GetLength());
  }
}

void CioClientSync::OnItems(CbyteBuf& reader) {
  CstrBuf theme;
  if (m_pRoad) m_pRoad->CurrentTheme(theme);
  while (reader.More()) {
    CstrBuf name(reader.ReadString(u""));
    if (reader.Remaining() < 4) break;
    const LONG n = reader.ReadLong();
    // A length the record does not hold ends it.
    if (n < 0 || n > reader.Remaining()) break;
    // The pointer is taken before Skip moves past the object, and the skip comes before the name
    // test so that a nameless object does not derail the next entry.
    const BYTE* bytes = reader.ReadPtr();
    reader.Skip(n);
    if (name.GetLength() == 0) continue;
    WriteResource(name.GetBuffer(), bytes, n);
    if (theme.GetLength() > 0 && WStrCmpI(name.GetBuffer(), theme.GetBuffer()) == 0 && m_hWindow &&
        IsWindow(m_hWindow))
      PostMessageW(m_hWindow, kThemeReplacedMessage, 0, 0);
  }
  m_reply.Empty();
}
