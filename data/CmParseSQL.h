// The SQL tokenizer: splits an SQL text into names, quoted names and
// punctuation. It has no state of its own; the caller keeps the cursor. The
// SQLite connection uses it to find the table of a SELECT.
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CmParseSQL {
 public:
  enum TokenKind { kEnd = 0, kQuoted = 1, kIdent = 2, kOperator = 3 };

  CmParseSQL() = default;
  virtual ~CmParseSQL() = default;

  // Letters, digits, '_' and every unit from U+0100 up; '.' only when allowed.
  static bool IsIdentChar(WCHAR unit, bool dotAllowed);

  // Reads the token after the cursor into `token` and its kind into `kind`.
  // The cursor moves past the token only with `advance`; otherwise the call only
  // looks ahead. Quoted names ("x", #x#, 'x', [x]) come without their quotes, a
  // doubled closing character standing for one. Returns the kind.
  int NextToken(const WCHAR*& cursor, CstrBuf& token, int& kind, bool advance, bool dotAllowed);
};
