// Small text helpers called from everywhere: Basic-style Left, Mid and Right,
// repeating a character, joining paths, printf-style formatting into a
// temporary text, reading a size written as width and height, and entry masks.
//
// Returned texts live in a ring of nine scratch buffers owned by the instance
// (as CmDynArray's do): a text stays valid until nine more texts have been taken
// from the same instance; the caller never frees it. Positions and counts are
// in UTF-16 units. The code of one thread shares CmUtil::Shared().
#pragma once

#include "common/CmDynArray.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CmUtil {
 public:
  CmUtil();
  virtual ~CmUtil();
  CmUtil(const CmUtil&) = delete;
  CmUtil& operator=(const CmUtil&) = delete;

  static CmUtil& Shared();

  // The first n units (the whole text when shorter; empty for n <= 0).
  const WCHAR* Left(const WCHAR* text, int n);
  // From the 1-based position p (positions below 1 count as 1), n units; n < 0
  // or more than remain: to the end. Empty when p lies past the end.
  const WCHAR* Mid(const WCHAR* text, int p, int n);
  // The last n units (the whole text when shorter; empty for n <= 0).
  const WCHAR* Right(const WCHAR* text, int n);
  const WCHAR* Repeat(WCHAR character, int n);
  // base, then each non-empty part, joined by single backslashes; every "/"
  // becomes a backslash.
  const WCHAR* BuildPath(const WCHAR* base, const WCHAR* part1, const WCHAR* part2 = nullptr,
                         const WCHAR* part3 = nullptr, const WCHAR* part4 = nullptr);
  // printf-style (see WFormatV in platform/base/Utf16.h); never writes past its room.
  const WCHAR* Format(const WCHAR* format, ...);
  // "320", "320,240", "320x240", "320X240": true with the numbers read; any
  // other character gives false (the numbers read so far stay).
  bool ParseSize(const WCHAR* text, int& width, int& height);
  // Removes every character of "@?/\$ '#.|-%()".
  void StripSpecial(CstrBuf& text);
  // Whether the whole text matches an entry mask: quoted literals ('ID-' or
  // "ID-"), and classes with a count: 3A three letters, 2N two digits; no count
  // (or 0) takes the rest of the text.
  bool MatchMask(const WCHAR* text, const WCHAR* mask);

  // "a,b" in decimal.
  bool FormatPair(CstrBuf& out, int a, int b);
  // The value of an attribute of the first element of a name in an XML text,
  // with the entities &lt; &gt; &amp; &quot; and the marks &am; &vm; &svm; &dlm;
  // decoded (an unknown entity adds nothing). Empty when absent.
  const WCHAR* XmlAttribute(const WCHAR* xml, const WCHAR* element, const WCHAR* attribute);
  // The entity decoding alone, in place.
  static void DecodeXmlEntities(CstrBuf& text);

  // An integer text: an optional '-' and at least one digit, nothing else.
  static bool IsIntegerText(const WCHAR* text);
  // A plain decimal number that can stand in an SQL statement as it is: an
  // optional sign, 1 to 38 digits and at most one point.
  static bool IsSqlNumber(const WCHAR* text);
  // Appends a value to a statement as a literal: a plain number as it stands
  // unless it is text, anything else between apostrophes with each apostrophe
  // doubled. With `doubled`, the value's apostrophes were doubled already (the
  // SQL-safe option) and are taken back first.
  static void AppendSqlValue(CstrBuf& sql, const WCHAR* value, bool text, bool doubled);

 private:
  CmScratchRing m_ring;
};
