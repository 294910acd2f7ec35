#include "common/CioIniFile.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"

namespace {

using View = std::u16string_view;

// How long an open waits for another program's read or rewrite of the file to
// let go before it gives up: a rewrite holds it for moments, but a loaded
// device with several programs writing at once may queue a few of them.
constexpr int kConflictWaitMs = 10000;

View Trim(View v) {
  while (!v.empty() && v.front() == u' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == u' ') v.remove_suffix(1);
  return v;
}

bool SameName(View a, const WCHAR* b) { return WStrCmpI(std::u16string(a).c_str(), b ? b : u"") == 0; }

// One line of an ini file, classified.
struct Line {
  enum Kind { Empty, Header, Comment, Key } kind;
  View name;   // header: the section name; key line: the trimmed key
  View value;  // key line: the trimmed value
};

Line Classify(View text) {
  if (text.empty()) return {Line::Empty, {}, {}};
  if (text[0] == u'[') {
    View name = text.substr(1);
    return {Line::Header, name.substr(0, name.find(u']')), {}};
  }
  if (text[0] == u';') return {Line::Comment, {}, {}};
  size_t eq = text.find(u'=');
  if (eq == View::npos) return {Line::Key, Trim(text), {}};
  return {Line::Key, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

// A line break written into a file of lines starts a line of its own, which
// the next read takes for a header or a key of its own.
bool BreaksLine(const WCHAR* text) { return text && View(text).find_first_of(u"\r\n") != View::npos; }

}  // namespace

CioIniFile::CioIniFile() : m_bOmitMark(1), m_nForcedEncoding(-1) {}

CioIniFile::~CioIniFile() = default;

bool CioIniFile::FindSection(const WCHAR* section, bool collect) {
  CstrBuf line;
  while (m_File.ReadLine(line)) {
    if (collect) m_Lines.emplace_back(line.GetBuffer());
    Line l = Classify(View(line.GetBuffer()));
    if (l.kind == Line::Header && SameName(l.name, section)) return true;
  }
  return false;
}

bool CioIniFile::FindKey(const WCHAR* key, bool collect) {
  CstrBuf line;
  while (true) {
    int start = m_File.Tell();
    if (!m_File.ReadLine(line)) return false;
    Line l = Classify(View(line.GetBuffer()));
    switch (l.kind) {
      case Line::Header:
        // The next section begins: it is read again by whoever goes on.
        if (collect) m_File.Seek(start, 0);
        return false;
      case Line::Empty:
        break;
      case Line::Comment:
        if (collect) m_Lines.emplace_back(line.GetBuffer());
        break;
      case Line::Key:
        if (SameName(l.name, key)) {
          m_strValue.SetText(l.value);
          return true;
        }
        if (collect) m_Lines.emplace_back(line.GetBuffer());
        break;
    }
  }
}

void CioIniFile::ReadRest() {
  CstrBuf line;
  while (m_File.ReadLine(line)) m_Lines.emplace_back(line.GetBuffer());
}

const WCHAR* CioIniFile::GetString(const WCHAR* path, const WCHAR* section, const WCHAR* key,
                                   const WCHAR* defaultValue) {
  try {
    m_strValue.Empty();
    if (OpenWaiting(path, OPEN_EXISTING, FILE_SHARE_READ)) {
      if (FindSection(section, false)) FindKey(key, false);
      m_File.Close();
    }
    if (m_strValue.IsEmpty()) m_strValue.SetText(defaultValue);
  } catch (...) {
    m_File.Close();
  }
  return m_strValue.GetBuffer();
}

int CioIniFile::GetInt(const WCHAR* path, const WCHAR* section, const WCHAR* key, int defaultValue) {
  GetString(path, section, key, nullptr);
  return m_strValue.IsEmpty() ? defaultValue : static_cast<int>(m_strValue.ToLong());
}

bool CioIniFile::GetBool(const WCHAR* path, const WCHAR* section, const WCHAR* key, bool defaultValue) {
  const WCHAR* v = GetString(path, section, key, nullptr);
  return *v ? *v != u'0' : defaultValue;
}

BYTE CioIniFile::GetByte(const WCHAR* path, const WCHAR* section, const WCHAR* key, BYTE defaultValue) {
  return static_cast<BYTE>(GetInt(path, section, key, defaultValue));
}

USHORT CioIniFile::GetUShort(const WCHAR* path, const WCHAR* section, const WCHAR* key, USHORT defaultValue) {
  return static_cast<USHORT>(GetInt(path, section, key, defaultValue));
}

const WCHAR* CioIniFile::GetSection(const WCHAR* path, const WCHAR* section) {
  try {
    std::u16string out;
    if (OpenWaiting(path, OPEN_EXISTING, FILE_SHARE_READ)) {
      if (FindSection(section, false)) {
        CstrBuf line;
        while (m_File.ReadLine(line)) {
          Line l = Classify(View(line.GetBuffer()));
          if (l.kind == Line::Header) break;
          if (l.kind != Line::Key) continue;
          if (!out.empty()) out += u'\x01';
          out.append(l.name).append(1, u'\x02').append(l.value);
        }
      }
      m_File.Close();
    }
    m_strValue.SetText(View(out));
  } catch (...) {
    m_File.Close();
    m_strValue.Empty();
  }
  return m_strValue.GetBuffer();
}

bool CioIniFile::IsConflict(DWORD error, DWORD disposition) {
  // A missing file opened to be written is created new; another program that
  // created it first makes that fail as "file exists", a moment's conflict
  // like its holding the file: the next try opens the file it made.
  return error == ERROR_SHARING_VIOLATION || (disposition == OPEN_ALWAYS && error == ERROR_FILE_EXISTS);
}

bool CioIniFile::OpenWaiting(const WCHAR* path, DWORD disposition, DWORD share) {
  // The other program lets go in real time, whatever this one's clock does.
  using RealClock = std::chrono::steady_clock;
  const auto until = RealClock::now() + std::chrono::milliseconds(kConflictWaitMs);
  for (;;) {
    if (m_File.Open(path, disposition, -1, share)) {
      // A rewrite that held the file until its new text took the file's place
      // leaves an opener that found the old file with a file nobody reads.
      if (!m_File.IsUnnamed()) return true;
      m_File.Close();
      if (RealClock::now() >= until) return false;
      continue;
    }
    if (!IsConflict(m_File.LastError(), disposition) || RealClock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool CioIniFile::ReplaceWithLines(const WCHAR* path, int encoding, bool noMark) {
  // The new text goes to a file beside the old one, which it then replaces in
  // one step: a write that cannot finish (a full disk) or a crash leaves the
  // old file whole instead of a truncated one that has lost its other keys.
  CstrBuf target(path);
  CioFile::ExpandPath(target);
  std::u16string temp = std::u16string(target.GetBuffer()) + u"~";
  CioFile out;
  if (!out.Open(temp.c_str(), CREATE_ALWAYS, m_nForcedEncoding >= 0 ? m_nForcedEncoding : encoding, 0)) return false;
  bool ok = true;
  for (size_t i = 0; i < m_Lines.size() && ok; ++i) ok = out.WriteLine(m_Lines[i].c_str(), noMark);
  out.Close();
  if (ok) ok = MoveFileExW(temp.c_str(), target.GetBuffer(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

bool CioIniFile::Rewrite(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value,
                         bool keepPresent) {
  // A key line is one line: what would split it is refused, the file left as it was.
  if (BreaksLine(section) || BreaksLine(key) || BreaksLine(value)) return false;
  try {
    m_Lines.clear();
    m_strValue.Empty();
    // Held, shared with nobody but this call's own rename, from the read until
    // the new text has taken the file's place: another program's rewrite
    // cannot read the old text in between and put it back without this key.
    if (!OpenWaiting(path, OPEN_ALWAYS, FILE_SHARE_DELETE)) return false;
    // A file whose lines do not come back whole would lose what they dropped
    // (the rest of a line after a NUL, a whole file of the other byte order).
    bool ok = m_File.ReadsWhole();
    int encoding = m_File.GetEncoding(false);
    bool noMark = m_File.GetMarkLength() == 0 ? true : m_bOmitMark != 0;
    bool present = false;
    if (ok && FindSection(section, true)) {
      present = FindKey(key, true) && m_strValue.NotEmpty();
    } else if (ok) {
      std::u16string header = u"[" + std::u16string(section ? section : u"") + u"]";
      m_Lines.push_back(std::move(header));
    }
    if (ok && !(keepPresent && present)) {
      std::u16string line = std::u16string(key ? key : u"") + u"=" + std::u16string(value ? value : u"");
      m_Lines.push_back(std::move(line));
      ReadRest();
      ok = ReplaceWithLines(path, encoding, noMark);
      if (ok) m_strValue.SetText(value);
    }
    m_File.Close();
    m_Lines.clear();
    return ok;
  } catch (...) {
    m_File.Close();
    m_Lines.clear();
    return false;
  }
}

bool CioIniFile::WriteString(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  return Rewrite(path, section, key, value, false);
}

const WCHAR* CioIniFile::AddString(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  if (!Rewrite(path, section, key, value, true)) m_strValue.Empty();
  return m_strValue.GetBuffer();
}

bool CioIniFile::WriteInt(const WCHAR* path, const WCHAR* section, const WCHAR* key, int value) {
  std::u16string text = Utf8ToUtf16(std::to_string(value));
  return WriteString(path, section, key, text.c_str());
}

bool CioIniFile::WriteBool(const WCHAR* path, const WCHAR* section, const WCHAR* key, bool value) {
  return WriteString(path, section, key, value ? u"1" : u"0");
}

bool CioIniFile::WriteByte(const WCHAR* path, const WCHAR* section, const WCHAR* key, BYTE value) {
  return WriteInt(path, section, key, value);
}

bool CioIniFile::WriteShort(const WCHAR* path, const WCHAR* section, const WCHAR* key, SHORT value) {
  return WriteInt(path, section, key, value);
}
