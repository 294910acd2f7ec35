/*
 * Cuts, joins, formats and checks short texts, and builds SQL literals and reads XML attributes
 * from them. Functions that return a text take a buffer from the instance's ring and give out a
 * pointer into it, so a caller that keeps the text longer must copy it. The others work on the
 * caller's buffer or only return a result. MatchMask first has its mask split into tokens and then
 * walks the text along them; XmlAttribute hands the raw value it finds to DecodeXmlEntities.
 */
#include "common/CmUtil.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Utf16.h"

namespace {

using View = std::u16string_view;

View ViewOf(const WCHAR* text) { return text ? View(text) : View(); }

constexpr View kSpecial = u"@?/\\$ '#.|-%()";

// Units above 255 all count as letters, while those from 128 to 255 do not.
bool IsLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c > 255; }
bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

struct MaskToken {
  bool literal;
  std::u16string text;  // the literal
  bool letters;         // class: letters, else digits
  int count;            // class: 0 = the rest of the text
};

// Characters other than quotes and class letters collect as the count of the next class, so
// 3A'-'2N gives three letters, the literal "-" and two digits. A count with no class letter after
// it is dropped.
std::vector<MaskToken> ParseMask(View mask) {
  std::vector<MaskToken> tokens;
  std::u16string countText;
  for (size_t i = 0; i < mask.size(); ++i) {
    WCHAR c = mask[i];
    if (c == u'\'' || c == u'"') {
      // Either quote closes a literal.
      size_t end = mask.find_first_of(u"'\"", i + 1);
      // An unclosed literal runs to the end of the mask.
      if (end == View::npos) end = mask.size();
      tokens.push_back({true, std::u16string(mask.substr(i + 1, end - i - 1)), false, 0});
      i = end;
    } else if (c == u'A' || c == u'a' || c == u'N' || c == u'n') {
      CstrBuf n;
      n.SetText(View(countText));
      tokens.push_back({false, {}, c == u'A' || c == u'a', static_cast<int>(n.ToLong())});
      countText.clear();
    } else {
      countText += c;
    }
  }
  return tokens;
}

}  // namespace

CmUtil::CmUtil() = default;

CmUtil::~CmUtil() = default;

CmUtil& CmUtil::Shared() {
  // One instance per thread, so the ring needs no lock; the texts it gave out end with the thread.
  thread_local CmUtil instance;
  return instance;
}

const WCHAR* CmUtil::Left(const WCHAR* text, int n) {
  View t = ViewOf(text);
  return m_ring.Take(n <= 0 ? View() : t.substr(0, static_cast<size_t>(n)));
}

const WCHAR* CmUtil::Mid(const WCHAR* text, int p, int n) {
  View t = ViewOf(text);
  size_t start = p < 1 ? 0 : static_cast<size_t>(p) - 1;
  // substr throws when the start lies past the end, so this case is answered first. Mid("abcdef",
  // 2, 3) starts at index 1 and gives "bcd".
  if (start >= t.size()) return m_ring.Take(View());
  return m_ring.Take(n < 0 ? t.substr(start) : t.substr(start, static_cast<size_t>(n)));
}

const WCHAR* CmUtil::Right(const WCHAR* text, int n) {
  View t = ViewOf(text);
  if (n <= 0) return m_ring.Take(View());
  size_t k = std::min(t.size(), static_cast<size_t>(n));
  return m_ring.Take(t.substr(t.size() - k));
}

const WCHAR* CmUtil::Repeat(WCHAR character, int n) {
  CstrBuf* buf = m_ring.Next();
  if (!buf) return u"";
  if (n > 0) buf->AppendChars(character, n);
  return buf->GetBuffer();
}

const WCHAR* CmUtil::BuildPath(const WCHAR* base, const WCHAR* part1, const WCHAR* part2, const WCHAR* part3,
                               const WCHAR* part4) {
  CstrBuf* buf = m_ring.Next();
  if (!buf) return u"";
  buf->Reserve(256);
  buf->SetText(base);
  // An empty part is passed on as null, the same as one the caller left out.
  auto part = [](const WCHAR* p) { return p && *p ? p : nullptr; };
  buf->BuildPath(true, part(part1), part(part2), part(part3), part(part4));
  return buf->GetBuffer();
}

const WCHAR* CmUtil::Format(const WCHAR* format, ...) {
  CstrBuf* buf = m_ring.Next();
  if (!buf) return u"";
  va_list args;
  va_start(args, format);
  buf->FormatV(format, args);
  va_end(args);
  return buf->GetBuffer();
}

// Digits go to the width until the first separator and to the height after it; a second separator
// gives false. An empty text is accepted as 0 by 0, and ",240" as 0 by 240.
bool CmUtil::ParseSize(const WCHAR* text, int& width, int& height) {
  width = height = 0;
  if (!text) return false;
  int* target = &width;
  for (const WCHAR* p = text; *p; ++p) {
    if (IsDigit(*p)) {
      // Unsigned so that an absurdly long number wraps instead of overflowing.
      *target = static_cast<int>(static_cast<unsigned>(*target) * 10u + static_cast<unsigned>(*p - u'0'));
    } else if (target == &width && (*p == u',' || *p == u'x' || *p == u'X')) {
      target = &height;
    } else {
      return false;
    }
  }
  return true;
}

void CmUtil::StripSpecial(CstrBuf& text) {
  std::u16string out;
  for (WCHAR c : View(text.GetBuffer()))
    if (kSpecial.find(c) == View::npos) out += c;
  text.SetText(View(out));
}

bool CmUtil::MatchMask(const WCHAR* text, const WCHAR* mask) {
  View t = ViewOf(text), m = ViewOf(mask);
  // An empty mask matches only an empty text, and an empty text only an empty mask.
  if (t.empty() || m.empty()) return t.empty() && m.empty();
  size_t pos = 0;
  for (const MaskToken& tok : ParseMask(m)) {
    if (tok.literal) {
      // pos never passes the end of the text, so substr cannot throw; a text that is too short
      // simply compares unequal.
      if (t.substr(pos, tok.text.size()) != tok.text) return false;
      pos += tok.text.size();
      continue;
    }
    auto fits = [&](WCHAR c) { return tok.letters ? IsLetter(c) : IsDigit(c); };
    // A class without a count consumes the rest and may match nothing: 'ID-'N accepts "ID-" as
    // well as "ID-07". A non-empty literal or counted class after it can no longer match.
    if (tok.count <= 0) {
      for (; pos < t.size(); ++pos)
        if (!fits(t[pos])) return false;
      continue;
    }
    for (int k = 0; k < tok.count; ++k, ++pos)
      if (pos >= t.size() || !fits(t[pos])) return false;
  }
  // Text left over after the last token is a mismatch.
  return pos == t.size();
}

bool CmUtil::FormatPair(CstrBuf& out, int a, int b) { return out.Format(u"%d,%d", a, b); }

bool CmUtil::IsIntegerText(const WCHAR* text) {
  const WCHAR* p = text ? text : u"";
  if (*p == u'-') ++p;
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < u'0' || *p > u'9') return false;
  return true;
}

// Digits on both sides of the point count together, and either side may be empty: "-.5" and "1."
// pass, while "1e5" and a lone "." do not.
bool CmUtil::IsSqlNumber(const WCHAR* text) {
  const WCHAR* p = text ? text : u"";
  if (*p == u'-' || *p == u'+') ++p;
  int digits = 0, points = 0;
  for (; *p; ++p) {
    if (*p >= u'0' && *p <= u'9')
      ++digits;
    else if (*p == u'.' && points == 0)
      ++points;
    else
      return false;
  }
  return digits > 0 && digits <= 38;
}

void CmUtil::AppendSqlValue(CstrBuf& sql, const WCHAR* value, bool text, bool doubled) {
  CstrBuf v(value ? value : u"");
  // A value meant as a number that fails the test falls through to the quoted form, so it never
  // enters the statement bare.
  if (!text && IsSqlNumber(v.GetText())) {
    sql.Append(v.GetText());
    return;
  }
  // Undone before the loop below doubles again: it''s becomes it's and is written as 'it''s'.
  // Without this step each apostrophe would be written four times.
  if (doubled) v.Replace(u"''", u"'", true, false, false);
  sql.AppendChar(u'\'');
  for (const WCHAR* p = v.GetText(); *p; ++p) {
    if (*p == u'\'') sql.AppendChar(u'\'');
    sql.AppendChar(*p);
  }
  sql.AppendChar(u'\'');
}

void CmUtil::DecodeXmlEntities(CstrBuf& text) {
  static const struct {
    View name;
    WCHAR ch;
  } kEntities[] = {{u"lt", u'<'},    {u"gt", u'>'},    {u"amp", u'&'},    {u"quot", u'"'},
                   {u"am", u'\x01'}, {u"vm", u'\x02'}, {u"svm", u'\x03'}, {u"dlm", u'\x04'}};
  View t(text.GetBuffer());
  std::u16string out;
  // One pass, and decoded characters are not read again, so "&amp;lt;" gives "&lt;" and not "<".
  // The view t stays valid because the result is built apart and stored only at the end.
  for (size_t i = 0; i < t.size(); ++i) {
    size_t semi = t[i] == u'&' ? t.find(u';', i + 1) : View::npos;
    // An ampersand with no semicolon after it is kept as it is.
    if (semi == View::npos) {
      out += t[i];
      continue;
    }
    View name = t.substr(i + 1, semi - i - 1);
    for (const auto& e : kEntities)
      if (e.name == name) out += e.ch;
    i = semi;
  }
  text.SetText(View(out));
}

const WCHAR* CmUtil::XmlAttribute(const WCHAR* xml, const WCHAR* element, const WCHAR* attribute) {
  View x = ViewOf(xml), el = ViewOf(element), at = ViewOf(attribute);
  CstrBuf* buf = m_ring.Next();
  if (!buf) return u"";
  if (el.empty() || at.empty()) return buf->GetBuffer();
  auto isSpace = [](WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  for (size_t i = x.find(u'<'); i != View::npos; i = x.find(u'<', i + 1)) {
    if (x.substr(i + 1, el.size()) != el) continue;
    size_t p = i + 1 + el.size();
    // Looking for "item" must not stop at "<items". Closing tags never get this far, as a slash
    // follows their "<".
    if (p < x.size() && !isSpace(x[p]) && x[p] != u'/' && x[p] != u'>') continue;  // a longer name
    size_t tagEnd = x.find(u'>', p);
    View tag = x.substr(p, tagEnd == View::npos ? View::npos : tagEnd - p);
    for (size_t q = 0; q < tag.size();) {
      while (q < tag.size() && isSpace(tag[q])) ++q;
      size_t nameStart = q;
      while (q < tag.size() && !isSpace(tag[q]) && tag[q] != u'=') ++q;
      View name = tag.substr(nameStart, q - nameStart);
      while (q < tag.size() && isSpace(tag[q])) ++q;
      // A name without "=", such as the slash that ends an empty element, is passed over. When
      // only trailing spaces were left, q has not moved since nameStart and is stepped on so that
      // the loop ends.
      if (q >= tag.size() || tag[q] != u'=') {
        if (q == nameStart) ++q;
        continue;
      }
      ++q;
      while (q < tag.size() && isSpace(tag[q])) ++q;
      if (q >= tag.size() || (tag[q] != u'"' && tag[q] != u'\'')) break;
      // The value ends at the same kind of quote that opened it, so it may contain the other kind.
      size_t close = tag.find(tag[q], q + 1);
      if (close == View::npos) break;
      if (name == at) {
        buf->SetText(tag.substr(q + 1, close - q - 1));
        DecodeXmlEntities(*buf);
        return buf->GetBuffer();
      }
      q = close + 1;
    }
    return buf->GetBuffer();  // only the first element of the name counts
  }
  return buf->GetBuffer();
}
