/*
 * Cuts one token per call from a null-terminated text, choosing by its first character after
 * blanks between a quoted name, a run of name characters and an operator, and leaves the position
 * to the caller.
 */
#include "data/CmParseSQL.h"

bool CmParseSQL::IsIdentChar(WCHAR unit, bool dotAllowed) {
  if (unit >= 0x0100) return true;
  if ((unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || unit == u'_')
    return true;
  return dotAllowed && unit == u'.';
}

// Returns 0 for a character that opens no quoted name.
static WCHAR ClosingQuote(WCHAR unit) {
  switch (unit) {
    case u'"': return u'"';
    case u'#': return u'#';
    case u'\'': return u'\'';
    case u'[': return u']';
    default: return 0;
  }
}

int CmParseSQL::NextToken(const WCHAR*& cursor, CstrBuf& token, int& kind, bool advance, bool dotAllowed) {
  token.Empty();
  kind = kEnd;
  // A null cursor reads as the end of the text.
  if (!cursor) return kind;
  const WCHAR* p = cursor;
  while (*p == u' ') ++p;
  if (*p == 0) {
    if (advance) cursor = p;
    return kind;
  }
  if (WCHAR close = ClosingQuote(*p)) {
    ++p;
    const WCHAR* run = p;
    for (;;) {
      if (*p == 0) break;
      if (*p == close) {
        // A doubled closing character is one literal character of the name.
        if (p[1] == close) {
          // For 'it''s' this appends "it" with one quote, then restarts the run at "s".
          token.AppendN(run, static_cast<int>(p - run) + 1);
          p += 2;
          run = p;
          continue;
        }
        break;
      }
      ++p;
    }
    token.AppendN(run, static_cast<int>(p - run));
    // An unclosed quote takes the rest of the text and still counts as quoted.
    if (*p == close) ++p;
    kind = kQuoted;
  } else if (IsIdentChar(*p, dotAllowed)) {
    const WCHAR* start = p;
    while (*p && IsIdentChar(*p, dotAllowed)) ++p;
    token.AppendN(start, static_cast<int>(p - start));
    kind = kIdent;
  } else {
    // Operators are one character long except <>, <=, >=, !=, !< and !>.
    int n = 1;
    if ((p[0] == u'<' && (p[1] == u'>' || p[1] == u'=')) || (p[0] == u'>' && p[1] == u'=') ||
        (p[0] == u'!' && (p[1] == u'=' || p[1] == u'<' || p[1] == u'>')))
      n = 2;
    token.AppendN(p, n);
    p += n;
    kind = kOperator;
  }
  if (advance) cursor = p;
  return kind;
}
