#include "data/CmDataServices.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/Check.h"
#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"
#include "data/CioDataConn.h"

namespace {

std::u16string Upper(std::u16string s) {
  WStrUpperInPlace(s.data());
  return s;
}

bool IsOneOf(const std::u16string& upper, std::initializer_list<const char16_t*> words) {
  for (const char16_t* w : words)
    if (upper == w) return true;
  return false;
}

// A whole integer with an optional leading '-'.
bool IsInteger(const WCHAR* text, int& value) {
  const WCHAR* p = text;
  bool negative = *p == u'-';
  if (negative) ++p;
  if (!*p) return false;
  long long v = 0;
  for (; *p; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    v = v * 10 + (*p - u'0');
    if (v > 0x7FFFFFFF) return false;
  }
  value = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

CmDataServices::CmDataServices(CioDataEnv* env) : m_pEnv(env) {}

// A number names a connection only when there is one with that index; any
// other integer used to come back as it was and reached the connection list
// unchecked.
int CmDataServices::FindConnection(const WCHAR* name) {
  if (!name || !*name) return -1;
  int count = m_pEnv->ConnectionCount();
  int number = 0;
  if (IsInteger(name, number)) return number >= 0 && number < count ? number : -1;
  std::u16string wanted = Upper(name);
  for (int i = 0; i < count; ++i) {
    CioDataConn* conn = m_pEnv->Connection(i);
    if (conn && Upper(conn->GetSourceName()) == wanted) return i;
  }
  return -1;
}

int CmDataServices::FindConnectionByText(const WCHAR* name) {
  if (!name || !*name) return -1;
  CmDynArray da;
  return da.Locate(name, m_strQueues.GetText(), 0, 0, true, false) > 0 ? 0 : -1;
}

bool CmDataServices::StripConnectionPrefix(CstrBuf& text) {
  std::u16string t = text.GetText();
  size_t dot = t.find(u'.');
  if (dot == std::u16string::npos || FindConnection(t.substr(0, dot).c_str()) < 0) return false;
  return text.SetText(t.substr(dot + 1));
}

bool CmDataServices::ResolveName(CstrBuf& text, int& index) {
  try {
    std::u16string t = text.GetText();
    size_t dot = t.find(u'.');
    int named = FindConnection(t.substr(0, dot).c_str());
    if (named >= 0 && dot != std::u16string::npos) {
      size_t rest = t.find_first_not_of(u'.', dot);
      t = rest == std::u16string::npos ? std::u16string() : t.substr(rest);
      text.SetText(t);
    }
    if (named >= 0 && index < 0) index = named;
    std::u16string query = t;
    if (query.size() >= 2 && (query[0] == u'"' || query[0] == u'\'')) query = query.substr(1, query.size() - 2);
    CstrBuf category, source;
    m_pEnv->GetIndex(query.c_str(), category, source);
    if (!category.IsEmpty()) text.SetText(category.GetText());
    if (index < 0) {
      index = FindConnection(source.GetText());
      if (index < 0) {
        CstrBuf other;
        m_pEnv->GetSource(query.c_str(), other);
        index = FindConnection(other.GetText());
        if (index < 0) index = FindConnectionByText(other.GetText());
      }
    }
  } catch (...) {
    vx::LogCaught(u"CmDataServices::ResolveName");
  }
  return true;
}

// ---- The scanner ---------------------------------------------------------------------

bool CmDataServices::IsSeparator(WCHAR c, bool withParentheses) {
  if (!withParentheses && (c == u'(' || c == u')')) return false;
  return (c >= 0x01 && c <= 0x21) || (c >= 0x24 && c <= 0x26) || (c >= 0x28 && c <= 0x2B) ||
         (c >= 0x2D && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5C && c <= 0x60) || (c >= 0x7B && c <= 0xFF);
}

bool CmDataServices::IsWordChar(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'.' ||
         c == u'#' || c > 0xFF;
}

bool CmDataServices::IsClauseWord(const WCHAR* word) {
  return IsOneOf(Upper(word ? word : u""), {u"WHERE", u"INNER", u"OUTER", u"LEFT", u"RIGHT", u"FULL"});
}

// Past these the commas of a statement separate columns or values, not tables.
bool CmDataServices::EndsTableList(const WCHAR* word) {
  return IsClauseWord(word) ||
         IsOneOf(Upper(word ? word : u""), {u"GROUP", u"ORDER", u"HAVING", u"LIMIT", u"UNION", u"SELECT"});
}

// The length of the SQL comment at the cursor, 0 when none: "--" to the end
// of its line, "/*" to its "*/" (an unclosed one runs to the end).
size_t CmDataServices::CommentLength() const {
  const std::u16string_view rest = std::u16string_view(m_scan).substr(m_pos);
  if (rest.size() < 2 || !(rest.substr(0, 2) == u"--" || rest.substr(0, 2) == u"/*")) return 0;
  const size_t end = rest[0] == u'-' ? rest.find(u'\n') : rest.find(u"*/", 2);
  return end == std::u16string_view::npos ? rest.size() : end + (rest[0] == u'-' ? 0 : 2);
}

// An SQL text's comments (without parentheses) pass whole as separators: no
// word in them is a table or chooses the database.
void CmDataServices::SkipSeparators(bool withParentheses, bool copy) {
  while (m_pos < m_scan.size()) {
    size_t length = withParentheses ? 0 : CommentLength();
    if (length == 0 && !IsSeparator(m_scan[m_pos], withParentheses)) break;
    length = std::max<size_t>(length, 1);
    if (copy) m_out.append(m_scan, m_pos, length);
    m_pos += length;
  }
}

// sql: parentheses and commas alone, names in [..], "..", '..' or #..# whole
// (an unclosed one runs to the end); else the opening quote alone (command
// texts) or a run of word characters.
void CmDataServices::ReadToken(bool sql) {
  m_strToken.Empty();
  if (m_pos >= m_scan.size()) return;
  size_t start = m_pos;
  WCHAR c = m_scan[m_pos];
  if (c == u',' || (sql && (c == u'(' || c == u')'))) {
    ++m_pos;
  } else if (c == u'[' || (sql && (c == u'"' || c == u'\'' || c == u'#'))) {
    WCHAR close = c == u'[' ? u']' : c;
    size_t end = m_scan.find(close, m_pos + 1);
    m_pos = end == std::u16string::npos ? m_scan.size() : end + 1;
  } else if (c == u'"' || c == u'\'' || c == u'#') {
    ++m_pos;
  } else {
    while (m_pos < m_scan.size() && IsWordChar(m_scan[m_pos])) ++m_pos;
    if (m_pos == start) ++m_pos;  // a character of no class goes alone
  }
  m_strToken.SetText(std::u16string_view(m_scan).substr(start, m_pos - start));
}

void CmDataServices::PeekToken(CstrBuf& token) {
  size_t pos = m_pos;
  size_t outLength = m_out.size();
  CstrBuf saved(m_strToken.GetText());
  SkipSeparators(false, false);
  ReadToken(true);
  token.SetText(m_strToken.GetText());
  m_strToken.SetText(saved.GetText());
  m_pos = pos;
  m_out.resize(outLength);
}

// A number (2, 1.25, 2.) and not a connection's number before a table (2.Items).
bool CmDataServices::IsNumeral(const WCHAR* token) {
  const std::u16string_view t(token ? token : u"");
  const auto digit = [](WCHAR c) { return c >= u'0' && c <= u'9'; };
  const size_t dot = t.find(u'.');
  return !t.empty() && digit(t[0]) && (dot == t.npos || dot + 1 == t.size() || digit(t[dot + 1]));
}

// A table stands right after FROM, JOIN, UPDATE, INTO or TABLE, and after a
// comma of the FROM list; nowhere else. Every other token (columns, aliases,
// numbers, conditions) goes to the connector as it was written: a number such
// as 1.25 or the 2 of LIMIT 2 is no connection prefix, where 2.Items names connection 2.
//
// Each parenthesis scans its own level with its own index, which the level
// around it takes when it has none yet. The levels are kept here rather than
// on the call stack: a text of any depth of nesting cannot exhaust the stack.
int CmDataServices::ResolveFromSQL(int index) {
  struct Level {
    int index;
    bool tableList;
  };
  std::vector<Level> outer;
  bool tableList = false;
  // Back to the level around the current one, which takes the inner index.
  const auto close = [&] {
    const Level around = outer.back();
    outer.pop_back();
    index = around.index >= 0 ? around.index : index;
    tableList = around.tableList;
  };
  CstrBuf next;
  while (m_pos < m_scan.size()) {
    SkipSeparators(false, true);
    if (m_pos >= m_scan.size()) break;
    ReadToken(true);
    std::u16string token = m_strToken.GetText();
    m_out += token;
    if (m_pos >= m_scan.size()) break;
    // A FROM right before a parenthesis opens the table list all the same.
    std::u16string up = Upper(token);
    if (up == u"FROM")
      tableList = true;
    else if (EndsTableList(up.c_str()))
      tableList = false;
    PeekToken(next);
    std::u16string peek = next.GetText();
    if (token == u"(" || token == u")" || peek == u"(" || peek == u")") {
      if (peek == u"(" || peek == u")") {
        SkipSeparators(false, true);
        ReadToken(true);
        token = m_strToken.GetText();
        m_out += token;
      }
      if (token == u"(") {
        outer.push_back({index, tableList});
        index = -1;
        tableList = false;
        continue;
      }
      if (token == u")") {
        if (outer.empty()) return index;
        close();
        continue;
      }
    }
    bool expected = IsOneOf(up, {u"FROM", u"UPDATE", u"INTO", u"JOIN", u"TABLE"}) || (tableList && up == u",");
    if (!expected) continue;
    PeekToken(next);
    std::u16string upPeek = Upper(next.GetText());
    if (upPeek.empty() || upPeek == u"(" || upPeek == u")" ||
        IsOneOf(upPeek, {u"UNION", u"SELECT", u"AS", u"FROM", u","}) || IsClauseWord(upPeek.c_str()))
      continue;
    SkipSeparators(false, true);
    ReadToken(true);
    CstrBuf reference(m_strToken.GetText());
    int found = -1;
    if (!IsNumeral(reference.GetText())) ResolveName(reference, found);
    if (index < 0) index = found;
    m_out += reference.GetText();
  }
  while (!outer.empty()) close();  // parentheses left open at the end
  return index;
}

int CmDataServices::KindOf(int index) {
  CioDataConn* conn = m_pEnv->Connection(index);
  return conn ? conn->GetKind() : -1;
}

int CmDataServices::RedirectOf(int index) {
  CioDataConn* conn = m_pEnv->Connection(index);
  return conn && conn->m_nRedirect >= 0 ? conn->m_nRedirect : index;
}

bool CmDataServices::ResolveSQL(CstrBuf& sql, int& index) {
  index = -1;
  try {
    m_scan = sql.GetText();
    m_pos = 0;
    m_out.clear();
    // A stray ")" ends a nested scan; at the top the rest of the text is still copied.
    while (m_pos < m_scan.size()) {
      int found = ResolveFromSQL(-1);
      if (index < 0) index = found;
    }
    sql.SetText(m_out);
    if (m_pEnv->ForcedIndex() >= 0) index = m_pEnv->ForcedIndex();
    if (index < 0) index = m_pEnv->DefaultIndex(3);
    index = RedirectOf(index);
  } catch (...) {
    vx::LogCaught(u"CmDataServices::ResolveSQL");
  }
  return index >= 0;
}

bool CmDataServices::ResolveCommand(CstrBuf& text, int& index) {
  index = -1;
  try {
    m_scan = text.GetText();
    m_pos = 0;
    m_out.clear();
    SkipSeparators(true, true);
    ReadToken(false);
    CstrBuf name(m_strToken.GetText());
    ResolveName(name, index);
    m_out += name.GetText();
    m_out += m_scan.substr(m_pos);
    text.SetText(m_out);
    if (index < 0) index = m_pEnv->DefaultIndex(3);
    if (m_pEnv->ForcedIndex() >= 0) index = m_pEnv->ForcedIndex();
    index = RedirectOf(index);
  } catch (...) {
    vx::LogCaught(u"CmDataServices::ResolveCommand");
  }
  return index >= 0;
}

bool CmDataServices::ResolveDatabase(CstrBuf& reference, int& index) {
  index = -1;
  try {
    ResolveName(reference, index);
    if (m_pEnv->ForcedIndex() >= 0) {
      index = m_pEnv->ForcedIndex();
    } else if (index < 0) {
      for (int i = 0; i < m_pEnv->ConnectionCount() && index < 0; ++i)
        if (KindOf(i) == 3) index = i;
    }
    index = RedirectOf(index);
  } catch (...) {
    vx::LogCaught(u"CmDataServices::ResolveDatabase");
  }
  return index >= 0;
}

bool CmDataServices::ResolveKind(const WCHAR* name, int& index, bool exact, int kind) {
  try {
    index = FindConnection(name);
    if (index < 0 && kind == 4) {
      CstrBuf screen;
      CmDynArray da;
      if (m_pEnv->ReadData(CioDataEnv::kTableScreens, name ? name : u"", &screen, nullptr)) {
        CstrBuf candidate(da.GetString(screen.GetText(), 3, u""));
        if (da.GetInt(screen.GetText(), 4, 0) != 0 &&
            m_pEnv->ReadData(CioDataEnv::kTableScreens, candidate.GetText(), &screen, nullptr))
          candidate.SetText(da.GetString(screen.GetText(), 3, u""));
        index = FindConnection(candidate.GetText());
      }
    }
    if (!exact) {
      if (index < 0 && kind != 6) index = m_pEnv->DefaultIndex(kind);
      if (index >= 0) index = RedirectOf(index);
    }
    if (KindOf(index) != kind) index = -1;
    if (!exact && index < 0)
      for (int i = 0; i < m_pEnv->ConnectionCount() && index < 0; ++i)
        if (KindOf(i) == kind) index = i;
  } catch (...) {
    vx::LogCaught(u"CmDataServices::ResolveKind");
  }
  return index >= 0;
}

bool CmDataServices::ResolveUserDatabase(const WCHAR* name, int& index, bool exact) {
  return ResolveKind(name, index, exact, 3);
}
bool CmDataServices::ResolveEnterprise(const WCHAR* name, int& index, bool exact) {
  return ResolveKind(name, index, exact, 5);
}
bool CmDataServices::ResolveWebService(const WCHAR* name, int& index, bool exact) {
  return ResolveKind(name, index, exact, 6);
}
bool CmDataServices::ResolveHost(const WCHAR* name, int& index, bool exact) { return ResolveKind(name, index, exact, 4); }

bool CmDataServices::ResolveAny(const WCHAR* name, int& index) {
  index = FindConnection(name);
  if (index >= m_pEnv->ConnectionCount()) index = -1;
  return index >= 0;
}

namespace {
// A script argument as text (numbers in their usual form).
CstrBuf ArgText(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  CstrBuf out;
  if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)) && text.bstrVal) out.SetText(text.bstrVal);
  VariantClear(&text);
  return out;
}
}  // namespace

bool CmDataServices::ResolveUserDatabase(const VARIANT& name, int& index, bool exact) {
  return ResolveUserDatabase(ArgText(name).GetText(), index, exact);
}
bool CmDataServices::ResolveEnterprise(const VARIANT& name, int& index, bool exact) {
  return ResolveEnterprise(ArgText(name).GetText(), index, exact);
}
bool CmDataServices::ResolveWebService(const VARIANT& name, int& index, bool exact) {
  return ResolveWebService(ArgText(name).GetText(), index, exact);
}
bool CmDataServices::ResolveHost(const VARIANT& name, int& index, bool exact) {
  return ResolveHost(ArgText(name).GetText(), index, exact);
}
bool CmDataServices::ResolveAny(const VARIANT& name, int& index) { return ResolveAny(ArgText(name).GetText(), index); }

void CmDataServices::LoadQueues() {
  try {
    m_strQueues.Empty();
    CstrBuf setting;
    CmDynArray da;
    std::vector<std::u16string> queues;
    if (m_pEnv->ReadData(CioDataEnv::kTableSysFile, u"TMQueues", &setting, nullptr)) {
      int groups = da.DCount(setting.GetText(), CmDynArray::kGroupMark);
      for (int g = 1; g <= groups; ++g) {
        std::u16string name = da.GetString(da.GetGroup(setting.GetText(), g, u""), 1, u"");
        if (name.empty()) break;
        queues.push_back(name);
      }
    }
    if (queues.empty()) queues.push_back(u"VxQueue");
    for (const auto& q : queues)
      for (const char16_t* suffix : {u"", u"_Completed", u"_Failed"}) {
        if (!m_strQueues.IsEmpty()) m_strQueues.AppendChar(CmDynArray::kAttrMark);
        m_strQueues.Append((q + suffix).c_str());
      }
    for (int kind : {3, 4, 5}) m_pEnv->SetDefaultIndex(kind, -1);
    for (int i = m_pEnv->ConnectionCount() - 1; i >= 1; --i) {
      int kind = KindOf(i);
      if (kind >= 3 && kind <= 5) m_pEnv->SetDefaultIndex(kind, i);
    }
  } catch (...) {
    vx::LogCaught(u"CmDataServices::LoadQueues");
  }
}
