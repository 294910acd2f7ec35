// Structured texts: single UTF-16 texts divided by four marks, in the manner
// of multi-value databases. Settings, theme and connection records and many
// small lists of the system are kept this way.
//
//   U+0001 attribute mark   separates the attributes of an array
//   U+0002 value mark       separates the values of one attribute
//   U+0003 sub-value mark   separates the sub-values of one value
//   U+0004 group mark       separates groups (each a whole array); for the
//                           attribute-level operations it ends the array
//
// Addresses are 1-based: attribute a, value b, sub-value c; 0 for b or c means
// the whole attribute or value. An id above 0xFFFF (other than -1) addresses
// attribute id & 0xFFFF of group id >> 16. In the writing operations -1 means
// "append". An empty text has no elements; a text with n marks of a kind has
// n + 1 elements of that kind. A search for one mark passes over the others,
// which then belong to the element's text.
//
// Returned texts live in a ring of nine scratch buffers owned by the instance:
// a text stays valid until nine further texts have been taken from the same
// instance, and the caller never frees it. Operations that return a number or
// change a CstrBuf in place take no scratch buffer. An object that keeps
// returned texts for long owns an instance of its own; everything else uses
// CmDynArray::Shared().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/CList.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

// The ring of nine scratch buffers behind the texts that CmDynArray and CmUtil
// return. Buffers are created on first use and keep their storage.
class CmScratchRing {
 public:
  CmScratchRing();
  CmScratchRing(const CmScratchRing&) = delete;
  CmScratchRing& operator=(const CmScratchRing&) = delete;

  // The next buffer of the ring, emptied; null only when memory ran out.
  CstrBuf* Next();
  // A copy of the units in the next buffer (never null: "" when memory ran out).
  const WCHAR* Take(std::u16string_view units);

 private:
  CList<CstrBuf> m_list;
  int m_nIndex;  // -1 until the first text is taken
};

class CmDynArray {
 public:
  static constexpr WCHAR kAttrMark = 0x0001;
  static constexpr WCHAR kValueMark = 0x0002;
  static constexpr WCHAR kSubValueMark = 0x0003;
  static constexpr WCHAR kGroupMark = 0x0004;

  // The fields of a text between one mark: n marks give n + 1 fields, so an
  // empty text is one empty field.
  static std::vector<std::u16string> SplitFields(std::u16string_view text, WCHAR mark);
  // The same, but an empty (or null) text is a list with no fields.
  static std::vector<std::u16string> SplitList(const WCHAR* text, WCHAR mark);
  static std::vector<std::u16string> SplitList(std::u16string_view text, WCHAR mark);

  CmDynArray();
  virtual ~CmDynArray();
  CmDynArray(const CmDynArray&) = delete;
  CmDynArray& operator=(const CmDynArray&) = delete;

  // The instance shared by the code of one thread (each thread has its own
  // ring, so texts taken on one thread are never overwritten by another).
  static CmDynArray& Shared();

  // ---- Reading -------------------------------------------------------------
  int DCount(const WCHAR* text, WCHAR mark);
  int DCountIn(const WCHAR* text, int a, WCHAR mark);
  // Segments start .. start + count - 1 of the text split at any separator
  // character, with the separators between them. True when out is not empty.
  bool Field(CstrBuf& out, const WCHAR* text, WCHAR separator, int start, int count);
  const WCHAR* FieldText(const WCHAR* text, WCHAR separator, int start, int count);
  // As FieldText, counting the segments from the end.
  const WCHAR* FieldFromEnd(const WCHAR* text, WCHAR separator, int start, int count);
  const WCHAR* Extract(const WCHAR* text, int a, int b, int c);
  const WCHAR* ExtractGroup(const WCHAR* text, int id, int b, int c);

  // Attribute id (plain or group form); the default when it is empty. The
  // default is returned as given (null reads as the empty text).
  const WCHAR* GetString(const WCHAR* text, int id, const WCHAR* defaultText);
  // Empty: the default; first character "0": false; else true.
  bool GetBool(const WCHAR* text, int id, bool defaultValue);
  // Empty: the default; else sign and leading digits.
  int GetInt(const WCHAR* text, int id, int defaultValue);
  int GetByte(const WCHAR* text, int id, int defaultValue);
  // Empty: the default; else value * 16 + digit for every character (any
  // character that is not a hexadecimal digit counts 255).
  int GetHex(const WCHAR* text, int id, int defaultValue);
  const WCHAR* GetGroup(const WCHAR* text, int n, const WCHAR* defaultText);
  bool GetGroupBool(const WCHAR* text, int n, bool defaultValue);
  int GetGroupInt(const WCHAR* text, int n, int defaultValue);

  // Position (1-based) of the first element equal to (whole) or beginning with
  // the needle among: the sub-values of value (a, b) when b >= 1, the
  // attributes of the text when a < 1, else the values of attribute a. 0: none.
  int Locate(const WCHAR* needle, const WCHAR* text, int a, int b, bool whole, bool caseSensitive);
  int LocateInt(int number, const WCHAR* text, int a, int b, bool whole, bool caseSensitive);
  // The first attribute (a < 1) or value of attribute a whose field fieldNo,
  // split at separator, equals the needle; 0 when none.
  int LocateText(const WCHAR* needle, const WCHAR* text, int a, WCHAR separator, int fieldNo, bool caseSensitive);
  // Where the needle stands or would be inserted in a sorted list of attributes.
  int LocateSorted(const WCHAR* needle, const WCHAR* list, bool descending, bool caseSensitive);
  int LocateSortedNum(const WCHAR* needle, const WCHAR* list, bool descending);
  // Position of the needle among the segments of the list; when absent it is
  // appended (found false). 0 for an empty needle.
  int LocateIn(const WCHAR* needle, CstrBuf& list, WCHAR mark, bool caseSensitive, bool& found);

  // ---- Writing (in place; true when something was done) --------------------
  // A write may add at most this many marks to reach its place beyond the end
  // of the text (as many as the largest attribute, value or sub-value number);
  // a place further out is refused, the text left as it was, and TooFar()
  // says so until the next write.
  static constexpr int kMaxMarksAdded = 0xFFFF;
  bool TooFar() const { return m_bTooFar; }
  bool Replace(CstrBuf& buf, int id, int b, int c, const WCHAR* text);
  // As Replace, attribute a always a plain number, never a group and an
  // attribute: the way for row numbers, which may run past 0xFFFF.
  bool ReplaceAt(CstrBuf& buf, int a, int b, int c, const WCHAR* text);
  bool ReplaceValue(CstrBuf& buf, int a, int b, const WCHAR* text);
  bool ReplaceAttr(CstrBuf& buf, int a, const WCHAR* text);
  bool ReplaceInt(CstrBuf& buf, int id, int b, int c, int value);
  bool ReplaceValueInt(CstrBuf& buf, int a, int b, int value);
  bool ReplaceAttrInt(CstrBuf& buf, int a, int value);
  bool ReplaceAttrBool(CstrBuf& buf, int a, bool value);
  bool ReplaceAttrHex(CstrBuf& buf, int a, int value);
  bool ReplaceSegment(CstrBuf& buf, WCHAR mark, int n, const WCHAR* text);
  bool ReplaceGroup(CstrBuf& buf, int n, const WCHAR* text);
  bool ReplaceGroupBool(CstrBuf& buf, int n, bool value);
  bool ReplaceGroupHex(CstrBuf& buf, int n, int value);

  // Inserts before the element at the place; an id above 0xFFFF names a group
  // and an attribute in it, as for Replace.
  bool Insert(CstrBuf& buf, int id, int b, const WCHAR* text);
  bool InsertAttr(CstrBuf& buf, int id, const WCHAR* text);
  bool InsertSegment(CstrBuf& buf, WCHAR mark, int n, const WCHAR* text);
  bool InsertSubValue(CstrBuf& buf, int id, int b, int c, const WCHAR* text);

  bool Delete(CstrBuf& buf, int a, int b, int c);
  bool DeleteValue(CstrBuf& buf, int a, int b);
  bool DeleteAttr(CstrBuf& buf, int a);
  bool DeleteSegment(CstrBuf& buf, WCHAR mark, int n);
  bool DeleteGroup(CstrBuf& buf, int n);
  // Removes the first segment equal to the text; its former position, or 0.
  int DeleteText(CstrBuf& buf, const WCHAR* text, WCHAR mark, bool caseSensitive);
  const WCHAR* ExtractRemove(CstrBuf& buf, int a, int b, int c);

 private:
  // Assigns a write's result; records whether it was refused as too far.
  bool Written(CstrBuf& buf, const std::optional<std::u16string>& result, bool tooFar);

  CmScratchRing m_ring;
  bool m_bTooFar = false;
};
