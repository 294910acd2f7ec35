// The text services that fill statements with the user's values and make an
// entered value harmless inside SQL text.
#include "common/CmUtil.h"
#include "common/CstrPtr.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmRuntimeText.h"
#include "platform/kernel/DateFormat.h"

namespace {

bool IsAsciiLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

WCHAR AsciiUpper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - 32) : c; }

// The decimal-comma form of a number (1.234,5) in the form statements read (1234.5).
void ToPointDecimal(CstrBuf& value) {
  value.RemoveChar(u'.');
  value.ReplaceCharWith(u',', u'.');
}

}  // namespace

void CurrentDateText(CstrBuf& out) {
  WCHAR text[128] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, text, 128);
  out.SetText(text);
}

void CurrentTimeText(CstrBuf& out) {
  WCHAR text[128] = {};
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, text, 128);
  out.SetText(text);
}

bool CmEnvironment::PromptValueByName(const WCHAR* name, CstrBuf& value, bool* text, bool callers) {
  value.Empty();
  CmPrompt* p = nullptr;
  CmForms* owner = nullptr;
  if (!FindPromptByName(name, p, &owner, !callers)) return false;
  // The prompt's own value is live only while it is current; else the field's.
  const bool live = owner == m_pForms.get() && p->GetPromptNumber() == m_nCurrentPrompt;
  value.SetText(live ? p->GetValue() : owner->GetFieldValue(p->GetFieldNumber()));
  if (text) {
    CmFormField* f = owner->GetField(p->GetFieldNumber());
    *text = f && f->quote;
  }
  return true;
}

void CmEnvironment::SubstituteValues(CstrBuf& text) {
  CmPrompt* current = PromptAt(0);
  if (!current) return;
  const std::u16string in(text.GetText());
  CstrBuf out, token, value;
  for (size_t i = 0; i < in.size();) {
    const WCHAR c = in[i];
    if (c != u'%') {
      out.AppendChar(c);
      ++i;
      continue;
    }
    const WCHAR next = i + 1 < in.size() ? in[i + 1] : u'\0';
    if (next == u'%' || CstrBuf::IsDelimiter(next, false)) {
      // "%%" gives one '%'; a '%' before a blank or at the end goes.
      if (next) out.AppendChar(next);
      i += next ? 2 : 1;
      continue;
    }
    size_t end = i + 1;
    while (end < in.size() && !CstrBuf::IsDelimiter(in[end], false)) ++end;
    token.SetText(std::u16string_view(in).substr(i + 1, end - i - 1));
    const WCHAR after = end < in.size() ? in[end] : u'\0';
    i = end;
    if (token.Equals(u"RSP", false)) {
      out.Append(current->GetValue());
    } else if (token.Equals(u"USER", false)) {
      out.Append(m_strUserId.GetText());
    } else if (token.Equals(u"NOW", false)) {
      CurrentDateText(value);
      out.Append(value.GetText());
      out.AppendChar(u' ');
      CurrentTimeText(value);
      out.Append(value.GetText());
    } else if (token.Equals(u"DATE", false)) {
      CurrentDateText(value);
      out.Append(value.GetText());
    } else if (token.Equals(u"TIME", false)) {
      CurrentTimeText(value);
      out.Append(value.GetText());
    } else if (token.Equals(u"IPADDR", false)) {
      out.Append(m_strDeviceAddress.GetText());
    } else if (PromptValueByName(token.GetText(), value)) {
      if (m_bDecimalComma && after != u'\'') {
        CstrBuf number(value);
        ToPointDecimal(number);
        if (number.NotEmpty() && number.IsNumeric()) value.SetFromBuf(number);
      }
      out.Append(value.GetText());
    } else {
      out.AppendChar(u'%');
      out.Append(token.GetText());
    }
  }
  text.SetFromBuf(out);
}

void CmEnvironment::SanitizeSqlValue(CstrBuf& text) {
  text.ReplaceCharWith(u';', u' ');
  // No "--" comment marker survives: every run of '-' becomes one.
  std::u16string t(text.GetText());
  std::u16string out;
  for (size_t i = 0; i < t.size(); ++i)
    if (!(t[i] == u'-' && !out.empty() && out.back() == u'-')) out += t[i];
  t.swap(out);
  // The filter words go before the apostrophes are doubled, so that a word
  // holding an apostrophe cannot take one of a doubled pair away.
  m_InputFilter.SetReadPos(0);
  while (!t.empty() && m_InputFilter.Remaining() > 0) {
    CstrBuf word(m_InputFilter.ReadString(u""));
    const int length = word.GetLength();
    if (length == 0) continue;
    const WCHAR first = word.GetText()[0];
    for (size_t p = 0; p < t.size();) {
      const bool wordStart = p == 0 || t[p - 1] == u' ';
      const bool same = t[p] == first || (IsAsciiLetter(first) && AsciiUpper(t[p]) == AsciiUpper(first));
      if (wordStart && same && CstrPtr(t.c_str() + p).IsWordAt(word.GetText(), false)) {
        t.erase(p, static_cast<size_t>(length));
        p = 0;  // from the start again
        continue;
      }
      ++p;
    }
  }
  // Every apostrophe doubled: a run of n becomes 2n, so the quote never closes.
  text.SetText(t.c_str());
  text.Replace(u"'", u"''", true, false, false);
}

void CmEnvironment::AppendSqlValue(CstrBuf& sql, const WCHAR* value, bool text) {
  CmUtil::AppendSqlValue(sql, value, text, m_bSqlSafe);
}
