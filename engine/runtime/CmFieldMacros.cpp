// The two small macro languages of text boxes: default macros fill a prompt
// when it takes the focus and decide whether it stops for input; edit macros
// check (and may rewrite) what the user entered. Both share the condition
// evaluator and the operand expansion.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "common/CmUtil.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmRuntimeText.h"
#include "platform/com/Variant.h"
#include "platform/kernel/DateFormat.h"
#include "platform/window/Reentry.h"

namespace {

// Separates the entries of one macro string, for default and edit macros alike. Semicolons and
// commas then divide the inside of an entry.
constexpr WCHAR kEntrySep = 0x0003;
constexpr int kMaxDecimals = 20;

// Stands in empty text for a field the macro leaves out, so optional trailing fields need no size
// check. The pointer belongs to the vector and dies with it.
const WCHAR* At(const std::vector<std::u16string>& v, size_t i) { return i < v.size() ? v[i].c_str() : u""; }

bool Eq(const WCHAR* a, const WCHAR* b) { return CstrBuf(a).Equals(b, false); }

bool StartsWithNoCase(const std::u16string& text, const WCHAR* prefix) {
  return CstrBuf(text.c_str()).StartsWith(prefix, false);
}

bool ContainsNoCase(const WCHAR* text, const WCHAR* part) { return CstrBuf(text).Contains(part, 0, true); }

// Leaves `value` untouched when the text is not numeric, so callers set their number first and
// test the result.
bool Numeric(const WCHAR* text, double* value = nullptr) {
  CstrBuf t(text);
  if (!t.IsNumeric()) return false;
  if (value) *value = t.ToDouble();
  return true;
}

bool MatchesMask(const WCHAR* value, const WCHAR* mask) { return CmUtil::Shared().MatchMask(value, mask); }

bool IsQuoteChar(WCHAR c) { return c == u'\'' || c == u'"'; }

// The text between the first character and its next occurrence (the rest when none).
std::u16string Enclosed(const std::u16string& text) {
  // The first character is itself the delimiter: 'AB'C gives AB, and #12 with no second # gives
  // 12. The text must not be empty, which callers check.
  size_t end = text.find(text[0], 1);
  return text.substr(1, end == std::u16string::npos ? text.npos : end - 1);
}

// Removes every occurrence of `part`, ignoring case; or only a leading or a trailing one.
void StripText(CstrBuf& value, WCHAR mode, const WCHAR* part) {
  // An empty part would match at both ends, so it is dropped before the mode is looked at. An
  // unknown or absent mode letter leaves the value alone.
  CstrBuf p(part);
  const int n = p.GetLength();
  if (n == 0) return;
  switch (mode) {
    case u'C':
    case u'c':
      value.Replace(part, u"", false, false, false);
      break;
    case u'P':
    case u'p':
      if (value.StartsWith(part, false)) value.Delete(0, p.CharCount());
      break;
    case u'S':
    case u's': {
      const int length = value.GetLength();
      // The length test comes first because the tail pointer would otherwise start before the
      // text. With value AB-12 and part 12 the tail starts at 5 - 2 = 3, and AB- is kept.
      if (length >= n && CstrBuf(value.GetText() + (length - n)).Equals(part, false))
        value.SetText(std::u16string_view(value.GetText(), static_cast<size_t>(length - n)));
      break;
    }
    default:
      break;
  }
}

// The prompt is one of the form's own (compared by address only: a prompt
// taken from under its caller is never touched).
bool OnForm(const CmForms* forms, const CmPrompt& prompt) {
  // Starts at 0 to include the form's own prompt, unlike the searches by field id, which start at
  // 1.
  for (LONG i = 0; forms && i < forms->PromptCount(); ++i)
    if (forms->GetPrompt(i) == &prompt) return true;
  return false;
}

}  // namespace

// Compares a value already expanded by the caller with a literal operand. The first letter of the
// operator picks the test, and the second refines it (<=, >=, NC, NM). An unknown operator gives
// false.
bool CmEnvironment::EvalCondition(const WCHAR* value, const WCHAR* op, const WCHAR* operand) {
  const WCHAR* v = value ? value : u"";
  // A condition without operator or operand holds, which is how macros that omit their condition
  // fields run unconditionally.
  if (!op || !*op || !operand || !*operand) return true;
  const WCHAR o = op[0];
  const bool positive = o == u'=' || o == u'M' || o == u'm';
  const bool negative = o == u'#' || o == u'N' || o == u'n';
  // NUM and ALPHA are recognised before quotes are removed, so a quoted 'NUM' is compared as plain
  // text. They only combine with the equal, mask and negated operators; a < or > against them
  // gives false.
  if (Eq(operand, u"NUM")) return positive ? Numeric(v) : negative ? !Numeric(v) : false;
  if (Eq(operand, u"ALPHA")) return positive ? MatchesMask(v, u"0A") : negative ? !MatchesMask(v, u"0A") : false;
  // Masks keep their quotes because those belong to the pattern. For other operators the first and
  // last characters go, and a lone quote becomes empty text.
  std::u16string right(operand);
  if (!Eq(op, u"M") && !Eq(op, u"NM") && IsQuoteChar(right[0]))
    right = right.size() >= 2 ? right.substr(1, right.size() - 2) : std::u16string();
  const WCHAR* r = right.c_str();
  const WCHAR second = op[1];
  switch (o) {
    case u'=': return Eq(v, r);
    case u'#': return !Eq(v, r);
    case u'<':
    case u'>': {
      double a = 0, b = 0;
      // Ordering is numeric only: if either side is not a number the condition is false, for < and
      // > alike, so one is not the negation of the other.
      if (!Numeric(v, &a) || !Numeric(r, &b)) return false;
      if (o == u'<') return second == u'=' ? a <= b : a < b;
      return second == u'=' ? a >= b : a > b;
    }
    case u'C':
    case u'c': return ContainsNoCase(v, r);
    case u'I':
    case u'i': return ContainsNoCase(r, v);
    case u'M':
    case u'm': return MatchesMask(v, r);
    case u'N':
    case u'n':
      // N alone has a meaning only with NUM and ALPHA, handled above; here it needs C or M after
      // it.
      if (second == u'C' || second == u'c') return !ContainsNoCase(v, r);
      if (second == u'M' || second == u'm') return !MatchesMask(v, r);
      return false;
    default: return false;
  }
}

// Replaces the operand in place. A prompt's name is tried first, so a prompt called RSP would win
// over the keyword; then RSP gives the current prompt's value, and a leading quote or # marks a
// literal. Anything else stays as written.
void CmEnvironment::ExpandMacroValue(CstrBuf& operand) {
  CstrBuf value;
  if (PromptValueByName(operand.GetText(), value)) {
    operand.SetFromBuf(value);
  } else if (operand.Equals(u"RSP", false)) {
    CmPrompt* current = PromptAt(0);
    operand.SetText(current ? current->GetValue() : u"");
  } else if (operand.NotEmpty()) {
    const WCHAR c = operand.GetText()[0];
    if (c == u'"' || c == u'#' || c == u'\'') operand.SetText(Enclosed(operand.GetText()).c_str());
  }
}

// Differs from ExpandMacroValue in two ways: a prompt's name yields the field's stored value, and
// `quote` is filled in when the prompt holds text and the macro gave none. The caller only tests
// whether `quote` is empty.
void CmEnvironment::ExpandTableArgs(CstrBuf& key, CstrBuf& quote) {
  CstrBuf live;
  bool text = false;
  if (PromptValueByName(key.GetText(), live, &text)) {
    // The field's stored value, not the live one of a prompt being edited.
    for (LONG i = 1; m_pForms && i <= m_pForms->LastPrompt(); ++i) {
      CmPrompt* p = m_pForms->GetPrompt(i);
      if (p && CstrBuf(p->GetFieldId()).Equals(key.GetText(), false)) {
        key.SetText(m_pForms->GetFieldValue(p->GetFieldNumber()));
        // The search must end here: `key` now holds the value, and further rounds would compare
        // that value with the field ids.
        break;
      }
    }
    if (quote.IsEmpty() && text) quote.SetText(u"\"");
  } else if (key.Equals(u"RSP", false)) {
    CmPrompt* current = PromptAt(0);
    key.SetText(current ? current->GetValue() : u"");
  } else if (key.NotEmpty()) {
    const WCHAR c = key.GetText()[0];
    if (c == u'"' || c == u'#' || c == u'\'') key.SetText(Enclosed(key.GetText()).c_str());
  }
}

// Entries run in order, each able to overwrite the value and flag of the one before. An entry is a
// literal or @ macro, then an optional O that lets the user stop at the prompt, then the decimals
// for @=. @SKIP, when it applies, and the list macros return early and bypass the closing rule for
// `allowChange`.
void CmEnvironment::RunDefaults(CmPrompt& prompt, const WCHAR* macros, bool& allowChange) {
  if (!macros || !*macros) return;
  bool emptySeen = false;
  try {
    for (const std::u16string& entry : CmDynArray::SplitFields(macros, kEntrySep)) {
      std::vector<std::u16string> parts = CmDynArray::SplitFields(entry, u';');
      allowChange = Eq(At(parts, 1), u"O");
      const std::u16string part1 = parts[0];
      if (part1.empty()) {
        // An entry with neither value nor O asks to pass the prompt by even when it is empty; the
        // closing rule honours that unless input is required.
        if (!allowChange) emptySeen = true;
        continue;
      }
      if (part1[0] != u'@') {
        prompt.SetValue(part1.c_str(), false);  // a literal, commas and all
        continue;
      }
      CstrBuf stored(m_pForms ? m_pForms->GetFieldValue(prompt.GetFieldNumber()) : u"");
      // The stored value goes in before the macro is examined, so a macro that does not apply,
      // such as @SET with a false condition or a division by zero, leaves that value in place.
      prompt.SetValue(stored.GetText(), false);
      std::vector<std::u16string> f = CmDynArray::SplitFields(part1, u',');
      const WCHAR* keyword = f[0].c_str();
      CstrBuf value;
      if (Eq(keyword, u"@LAST")) {
        CmFormField* field = m_pForms ? m_pForms->GetField(prompt.GetFieldNumber()) : nullptr;
        if (stored.IsEmpty() && field) prompt.SetValue(field->last.GetText(), false);
      } else if (Eq(keyword, u"@SKIP")) {
        if (m_bNoSkip) continue;
        CstrBuf left(At(f, 1));
        ExpandMacroValue(left);
        // Fields 1 to 3 are left side, operator and operand. On the last prompt there is nowhere
        // to skip to, so the entry is passed over and the next one runs.
        if (EvalCondition(left.GetText(), At(f, 2), At(f, 3)) && m_pForms &&
            m_nCurrentPrompt < m_pForms->LastPrompt()) {
          m_nPendingAction = kActGoToPrompt;
          m_nTargetPrompt = m_nCurrentPrompt + 1;
          m_bStop = true;
          return;
        }
      } else if (Eq(keyword, u"@DATE")) {
        CurrentDateText(value);
        prompt.SetValue(value.GetText(), false);
      } else if (Eq(keyword, u"@TIME")) {
        CurrentTimeText(value);
        prompt.SetValue(value.GetText(), false);
      } else if (Eq(keyword, u"@USER")) {
        prompt.SetValue(m_strUserId.GetText(), false);
      } else if (Eq(keyword, u"@T")) {
        CstrBuf key(At(f, 3)), quote(At(f, 5));
        ExpandTableArgs(key, quote);
        CstrBuf sql;
        // Field 1 is the table, 2 the key column, 3 the key and 4 the column read:
        // @T,ITEM,ID,Qty,DESC selects DESC from ITEM where ID equals the expanded Qty.
        sql.Format(u"select %s from %s where %s = ", At(f, 4), At(f, 1), At(f, 2));
        // The key is the user's text: always a literal, never part of the statement.
        AppendSqlValue(sql, key.GetText(), quote.NotEmpty());
        CstrBuf row;
        if (m_pDataRoad) m_pDataRoad->ReadRow(sql.GetText(), row);
        if (*At(f, 6) && row.NotEmpty()) {
          CmFormat format;
          row.SetText(format.Format(row.GetText(), At(f, 6)));
        }
        prompt.SetValue(row.GetText(), false);
      } else if (Eq(keyword, u"@SQL") || Eq(keyword, u"@LIST")) {
        CstrBuf list;
        if (Eq(keyword, u"@SQL")) {
          // The statement is the rest of the part, commas and all.
          if (m_pDataRoad) m_pDataRoad->MakeListText(part1.substr(std::min(part1.size(), f[0].size() + 1)).c_str(), list);
        } else {
          std::u16string items;
          // Each item is written twice, as both halves of its pair, and field 1 follows the last
          // one: @LIST,T,A,B becomes A U+0002 A U+0001 B U+0002 B U+0004 T.
          for (size_t i = 2; i < f.size(); ++i) {
            if (i > 2) items += u'\x0001';
            items += f[i] + u'\x0002' + f[i];
          }
          list.SetText((items + u'\x0004' + At(f, 1)).c_str());
        }
        m_Menu.ShowList(list.GetText(), false);
        // The list (or its "No list data" box) waited with this prompt under
        // it; nothing that changes the form runs in such a wait.
        if (!VX_INVARIANT(OnForm(m_pForms.get(), prompt))) return;
        // An interrupted list leaves the prompt's value as it was. The user stops at the prompt
        // only if something was chosen, and entries after the list do not run.
        if (!m_Menu.Interrupted()) prompt.SetValue(m_Menu.Result(), false);
        allowChange = *m_Menu.Result() != 0;
        return;
      } else if (Eq(keyword, u"@SE")) {
        CstrBuf operand(At(f, 1));
        ExpandMacroValue(operand);
        LONG start = CstrBuf(At(f, 2)).ToLong();
        if (start < 1) start = 1;
        // Without a length the operand's whole character count is used, which reaches its end from
        // any start. The macro counts positions from 1, Mid from 0.
        const int length = f.size() > 3 && !f[3].empty() ? CstrBuf(At(f, 3)).ToLong() : operand.CharCount();
        operand.Mid(static_cast<int>(start - 1), length);
        prompt.SetValue(operand.GetText(), false);
      } else if (Eq(keyword, u"@C")) {
        CstrBuf all, operand;
        for (size_t i = 1; i < f.size(); ++i) {
          operand.SetText(f[i].c_str());
          ExpandMacroValue(operand);
          all.Append(operand.GetText());
        }
        prompt.SetValue(all.GetText(), false);
      } else if (Eq(keyword, u"@SET")) {
        CstrBuf left(At(f, 2));
        ExpandMacroValue(left);
        if (EvalCondition(left.GetText(), At(f, 3), At(f, 4))) {
          CstrBuf operand(At(f, 1));
          ExpandMacroValue(operand);
          prompt.SetValue(operand.GetText(), false);
        }
      } else if (StartsWithNoCase(part1, u"@=")) {
        // Left to right, no precedence, scaled by the decimals.
        const std::u16string expr = part1.substr(2);
        // The operator applied is the one before the operand, so it starts as + to add the first
        // operand to 0, and the loop runs one step past the end to take the last. 2+3*4 goes 2, 5,
        // 20.
        double result = 0;
        WCHAR op = u'+';
        size_t start = 0;
        bool failed = false;
        for (size_t i = 0; i <= expr.size() && !failed; ++i) {
          const bool end = i == expr.size();
          if (!end && expr[i] != u'*' && expr[i] != u'+' && expr[i] != u'-' && expr[i] != u'/') continue;
          CstrBuf operand(expr.substr(start, i - start).c_str());
          ExpandMacroValue(operand);
          const double x = operand.ToDouble();
          switch (op) {
            case u'+': result += x; break;
            case u'-': result -= x; break;
            case u'*': result *= x; break;
            default:
              if (x == 0) failed = true;  // no number comes of it: the value stays
              else result /= x;
              break;
          }
          if (!end) op = expr[i];
          start = i + 1;
        }
        if (failed) continue;
        // Part 2 of the entry both divides the result by a power of ten and sets the digits
        // printed: 20 with 2 decimals becomes 0.20.
        LONG decimals = CstrBuf(At(parts, 2)).ToLong();
        if (decimals < 0) decimals = 0;
        if (decimals > kMaxDecimals) decimals = kMaxDecimals;
        result /= std::pow(10.0, static_cast<double>(decimals));
        value.Format(u"%.*f", static_cast<int>(decimals), result);
        prompt.SetValue(value.GetText(), false);
      }
    }
  } catch (...) {
    return;  // the state reached so far stands
  }
  // Reached when no entry returned early. Normally a prompt without the O flag stops only if it is
  // still empty; after an empty entry it stops only if it is also required.
  const bool empty = CstrBuf(prompt.GetValue()).IsEmpty();
  if (emptySeen) {
    if (prompt.IsRequired() && empty) allowChange = true;
  } else if (!allowChange) {
    allowChange = empty;
  }
}

// Entries are alternatives: the loop ends at the first one that accepts the value. A `return`
// inside it refuses the value outright, skipping later entries and the allowance for empty input.
// `tested` records that a real check ran, since stripping and unmet conditions judge nothing.
void CmEnvironment::RunEdits(CmPrompt& prompt, const WCHAR* macros, CstrBuf& value, bool& invalid) {
  invalid = false;
  if (!macros || !*macros) return;
  invalid = true;
  bool tested = false;
  try {
    const std::vector<std::u16string> entries = CmDynArray::SplitFields(macros, kEntrySep);
    for (size_t k = 0; k < entries.size() && invalid; ++k) {
      const std::u16string& e = entries[k];
      // Fetched anew for each entry, because @STRIP and DATE replace the text behind it.
      const WCHAR* v = value.GetText();
      if (StartsWithNoCase(e, u"@STRIP")) {
        std::vector<std::u16string> f = CmDynArray::SplitFields(e, u',');
        StripText(value, At(f, 1)[0], At(f, 2));
        continue;
      }
      if (StartsWithNoCase(e, u"@GOTO")) {
        std::vector<std::u16string> f = CmDynArray::SplitFields(e, u',');
        CstrBuf left(At(f, 2));
        ExpandMacroValue(left);
        // An unmet condition leaves `tested` alone, so a macro string holding only such entries
        // accepts the value.
        if (!EvalCondition(left.GetText(), At(f, 3), At(f, 4))) continue;
        CstrBuf target(At(f, 1));
        LONG n = CmUtil::IsIntegerText(target.GetText()) ? target.ToLong() : 0;
        // Searches by field id only when the target is not a whole number other than 0; the first
        // match ends the loop.
        for (LONG i = 1; n == 0 && m_pForms && i <= m_pForms->LastPrompt(); ++i) {
          CmPrompt* p = m_pForms->GetPrompt(i);
          if (p && CstrBuf(p->GetFieldId()).Equals(target.GetText(), false)) n = i;
        }
        GotoPrompt(n, true, false);
        return;  // invalid: the pending go-to moves the focus
      }
      if (IsQuoteChar(e[0])) {
        CstrBuf text(e.c_str());
        text.RemoveChar(u'\'');
        text.RemoveChar(u'"');
        tested = true;
        invalid = !value.Equals(text.GetText(), false);
        continue;
      }
      if (e[0] == u'<' || e[0] == u'>') {
        const bool inclusive = e.size() > 1 && e[1] == u'=';
        double a = 0, b = 0;
        tested = true;
        if (!Numeric(v, &a)) return;  // a text is no number: invalid
        Numeric(e.substr(inclusive ? 2 : 1).c_str(), &b);
        const bool holds = e[0] == u'<' ? (inclusive ? a <= b : a < b) : (inclusive ? a >= b : a > b);
        invalid = !holds;
        continue;
      }
      if (e[0] == u'#') {
        tested = true;
        const std::u16string rest = e.substr(1);
        const bool hit = !rest.empty() && IsQuoteChar(rest[0]) ? Eq(v, Enclosed(rest).c_str())
                                                                : MatchesMask(v, rest.c_str());
        // A match with an excluded value is final. A value that escapes the exclusion is accepted
        // only by the last entry; earlier on, the next entry decides. With #'A' then #'B', C
        // passes at the second and B is refused there.
        if (hit) return;
        if (k + 1 == entries.size()) invalid = false;
        continue;
      }
      if (StartsWithNoCase(e, u"NC,")) {
        std::vector<std::u16string> f = CmDynArray::SplitFields(e, u',');
        CstrBuf left(At(f, 1));
        ExpandMacroValue(left);
        if (!EvalCondition(left.GetText(), At(f, 2), At(f, 3))) continue;
        const WCHAR* stored = m_pForms ? m_pForms->GetFieldValue(prompt.GetFieldNumber()) : u"";
        // A value that differs from the stored one is refused at once, whatever the later entries
        // would allow.
        if (!value.Equals(stored, true)) return;
        tested = true;
        continue;
      }
      if (Eq(e.c_str(), u"NUM")) {
        tested = true;
        invalid = !Numeric(v);
        continue;
      }
      if (Eq(e.c_str(), u"INT")) {
        tested = true;
        invalid = !CmUtil::IsIntegerText(v);
        continue;
      }
      if (Eq(e.c_str(), u"ALPHA")) {
        tested = true;
        invalid = !MatchesMask(v, u"0A");
        continue;
      }
      if (Eq(e.c_str(), u"DATE")) {
        tested = true;
        DATE date = 0;
        // Text that does not parse counts as tested and stays invalid for now, so a later entry
        // may still accept it, and empty input may pass by the closing rule. A parsed date is
        // rewritten in the user's short format.
        if (!*v || FAILED(VarDateFromStr(v, LOCALE_USER_DEFAULT, 0, &date))) continue;
        VARIANT var;
        VariantInit(&var);
        var.vt = VT_DATE;
        var.date = date;
        CmFormat format;
        value.SetText(format.FormatDateLocale(var, DATE_SHORTDATE, nullptr));
        invalid = false;
        continue;
      }
      if (StartsWithNoCase(e, u"RG/")) {
        std::vector<std::u16string> f = CmDynArray::SplitFields(e.substr(3), u',');
        CstrBuf left(At(f, 4));
        ExpandMacroValue(left);
        // The condition fields follow the limits in reverse: operand, operator, left side. RG/1,10
        // has none and so applies: 10 passes, 11 fails but may match a later entry, and a text is
        // refused outright.
        if (!EvalCondition(left.GetText(), At(f, 3), At(f, 2))) continue;
        tested = true;
        double x = 0;
        if (!Numeric(v, &x)) return;
        invalid = !(CstrBuf(At(f, 0)).ToDouble() <= x && x <= CstrBuf(At(f, 1)).ToDouble());
        continue;
      }
      if (StartsWithNoCase(e, u"I:") || StartsWithNoCase(e, u"C:")) {
        CstrBuf text(e.substr(2).c_str());
        ExpandMacroValue(text);
        tested = true;
        // I: asks that the entered value occur in the operand, C: that the operand occur in the
        // value.
        invalid = e[0] == u'I' || e[0] == u'i' ? !ContainsNoCase(text.GetText(), v) : !ContainsNoCase(v, text.GetText());
        continue;
      }
      // Whatever matched no keyword above is taken as a mask, so a new keyword must be tested
      // before this point.
      tested = true;
      invalid = !MatchesMask(v, e.c_str());
    }
  } catch (...) {
    return;  // the value and the flag keep what they held
  }
  // Without a real check there is nothing to fail. Otherwise a failed check is forgiven when the
  // value is empty and the prompt does not require input.
  if (!tested)
    invalid = false;
  else if (invalid && value.IsEmpty() && !prompt.IsRequired())
    invalid = false;
}
