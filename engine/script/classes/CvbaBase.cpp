/*
 * Gives scripts their functions on delimited text (count, extract, insert, replace, delete,
 * locate, split, pad) and their access to prompts. Calls come in through the member table, and the
 * methods read their arguments by index with a few helpers that test for missing or unusable
 * values. Most of the work is done by the shared CmDynArray on a local copy of the text, and the
 * answer goes into the call's result. Only LocateAdd and LocateDel write back to the caller's
 * variable. Pairs such as Ins and Rep share one body and differ by a flag.
 */
#include "engine/script/classes/CvbaBase.h"

#include <algorithm>
#include <string>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/script/EnvTypeLib.h"
#include "engine/script/classes/CvbaPrompt.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;

// Each entry ties a member id and its declaration to a method; the get and put of VxPrompt share
// id 3. "Optional" in a declaration does not mean that the method can do without the argument: Ext
// without its String returns E_INVALIDARG. The default of 1 for NumberFields is repeated in Field
// and must be changed in both places.
constexpr vx::DispMember kMembers[] = {
    Get<&CvbaBase::VxPrompt>(3, u"VxPrompt(ByRef FldId As Variant) As Object"),
    Put<&CvbaBase::VxPromptPut>(3, u"VxPrompt(ByRef FldId As Variant) As Object"),
    Method<&CvbaBase::DCount>(11, u"DCount(Optional ByRef String As Variant, Optional ByRef Delim As Variant) "
                                  u"As Variant"),
    Method<&CvbaBase::Del>(12, u"Del(Optional ByRef String As Variant, Optional ByRef Value1 As Variant, "
                               u"Optional ByRef Value2 As Variant, Optional ByRef Value3 As Variant) As Variant"),
    Method<&CvbaBase::Ext>(13, u"Ext(Optional ByRef String As Variant, Optional ByRef Value1 As Variant, "
                               u"Optional ByRef Value2 As Variant, Optional ByRef Value3 As Variant) As Variant"),
    Method<&CvbaBase::FixLeft>(14, u"FixLeft(Optional ByRef String As Variant, Optional ByRef Chars As Variant, "
                                   u"Optional ByRef PadChar As Variant) As Variant"),
    Method<&CvbaBase::FixRight>(15, u"FixRight(Optional ByRef String As Variant, Optional ByRef Chars As Variant, "
                                    u"Optional ByRef PadChar As Variant) As Variant"),
    Method<&CvbaBase::LField>(16, u"LField(Optional ByRef String As Variant, Optional ByRef Delim As Variant, "
                                  u"Optional ByRef StartField As Variant, Optional ByRef NumberFields As Variant = 1) "
                                  u"As Variant"),
    Method<&CvbaBase::RField>(17, u"RField(Optional ByRef String As Variant, Optional ByRef Delim As Variant, "
                                  u"Optional ByRef StartField As Variant, Optional ByRef NumberFields As Variant = 1) "
                                  u"As Variant"),
    Method<&CvbaBase::Ins>(18, u"Ins(Optional ByRef String As Variant, Optional ByRef Value1 As Variant, "
                               u"Optional ByRef Value2 As Variant, Optional ByRef Value3 As Variant, "
                               u"Optional ByRef Value4 As Variant) As Variant"),
    Method<&CvbaBase::Locate>(19, u"Locate(Optional ByRef Find As Variant, Optional ByRef String As Variant, "
                                  u"Optional ByRef Value1 As Variant, Optional ByRef Value2 As Variant, "
                                  u"Optional ByRef Value3 As Variant) As Variant"),
    Method<&CvbaBase::LocateAdd>(20, u"LocateAdd(Optional ByRef Find As Variant, Optional ByRef String As Variant, "
                                     u"Optional ByRef Delim As Variant)"),
    Method<&CvbaBase::LocateDel>(21, u"LocateDel(Optional ByRef Find As Variant, Optional ByRef String As Variant, "
                                     u"Optional ByRef Delim As Variant) As Variant"),
    Method<&CvbaBase::Rep>(22, u"Rep(Optional ByRef String As Variant, Optional ByRef Value1 As Variant, "
                               u"Optional ByRef Value2 As Variant, Optional ByRef Value3 As Variant, "
                               u"Optional ByRef Value4 As Variant) As Variant"),
    Method<&CvbaBase::SetDataMark>(23, u"SetDataMark()"),
    Method<&CvbaBase::SQLNum>(24, u"SQLNum(Optional ByRef Value As Variant) As String"),
};

// The widest field FixLeft and FixRight make, in cells.
constexpr LONG kMaxFixWidth = 0x10000;

// An argument may be left off the end or skipped in the middle. The count is tested first, so Arg
// is not asked for an index beyond it.
bool Missing(vx::DispCall& call, UINT i) { return i >= call.ArgCount() || VarIsMissing(&call.Arg(i)); }

// A required text; false when missing or not text-like.
bool Text(vx::DispCall& call, UINT i, CstrBuf& out) {
  out.Empty();
  return !Missing(call, i) && GetArgString(&call.Arg(i), out);
}
// A number; missing gives the default (false when required).
bool Number(vx::DispCall& call, UINT i, LONG& out, bool required, LONG def = 0) {
  // The default is in place before the test, so an optional number left out is usable at once. One
  // that is given but does not convert fails even when it is optional.
  out = def;
  if (Missing(call, i)) return !required;
  return GetArgLong(&call.Arg(i), out);
}
// The highest attribute number an id names (above it, the id names a group):
// value and sub-value numbers are held to it too, or a write would pad the
// text with as many marks as the number says.
constexpr LONG kMaxNumber = 0xFFFF;
// A delimiter: the code of a text's first character, or a number; missing: def.
WCHAR Delim(vx::DispCall& call, UINT i, WCHAR def) {
  // This does not fail: a code that cannot be read, or lies outside 1 to 0xFFFF, gives the
  // default. Both "," and the number 44 give a comma. Callers that insist on a delimiter test
  // Missing themselves.
  LONG code = 0;
  if (Missing(call, i) || !GetArgKeyCode(&call.Arg(i), code) || code <= 0 || code > 0xFFFF) return def;
  return static_cast<WCHAR>(code);
}

}  // namespace

const vx::DispInterface CvbaBase::kDispInterface{"5E2A7C31-0500-7662-6144-594E00000000"_guid, u"_vbaBase", kMembers,
                                                 &kVexloEnvLib,
                                                 TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// A Prompt object of the current form's prompt named by number or field id
// (0: the form itself).
HRESULT CvbaBase::VxPrompt(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf id;
    if (!m_pEnv || !Text(call, 0, id)) return E_INVALIDARG;
    // A negative number means that no prompt was found; 0 is let through because it stands for the
    // form.
    const LONG n = m_pEnv->FindPromptNumber(id.GetText());
    vx::ComPtr<IUnknown> made;
    vx::ComPtr<IDispatch> prompt;
    if (n < 0 || FAILED(CvbaPrompt::Make(*m_pEnv, n, made.Put())) ||
        FAILED(made->QueryInterface(IID_IDispatch, prompt.PutVoid())))
      return E_INVALIDARG;
    VARIANT& result = call.Result();
    // Whatever the result held is released before it is overwritten. Detach then hands over the
    // reference that prompt holds, so no further AddRef or Release is needed.
    VariantClear(&result);
    result.vt = VT_DISPATCH;
    result.pdispVal = prompt.Detach();
    return S_OK;
  });
}
// The property is declared with a put, but assigning to it is refused.
HRESULT CvbaBase::VxPromptPut(vx::DispCall&) { return E_NOINTERFACE; }

HRESULT CvbaBase::DCount(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    // The delimiter is required here, so the 0x0001 below only replaces one that names no
    // character.
    if (!Text(call, 0, text) || Missing(call, 1)) return E_INVALIDARG;
    ResultLong(&call.Result(), CmDynArray::Shared().DCount(text.GetText(), Delim(call, 1, 0x0001)));
    return S_OK;
  });
}

HRESULT CvbaBase::Ext(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    LONG a = 0, b = 0, c = 0;
    // The first number is required; the second and third are 0 when left out, and reach Extract as
    // 0.
    if (!Text(call, 0, text) || !Number(call, 1, a, true) || !Number(call, 2, b, false) || !Number(call, 3, c, false))
      return E_INVALIDARG;
    ResultText(&call.Result(), CmDynArray::Shared().Extract(text.GetText(), a, b, c));
    return S_OK;
  });
}

HRESULT CvbaBase::Del(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    LONG a = 0, b = 0, c = 0;
    if (!Text(call, 0, text) || !Number(call, 1, a, true) || !Number(call, 2, b, false) || !Number(call, 3, c, false))
      return E_INVALIDARG;
    // Delete works on the local copy, so the caller's own variable keeps its text and the
    // shortened one is returned as the result.
    CmDynArray::Shared().Delete(text, a, b, c);
    ResultText(&call.Result(), text.GetText());
    return S_OK;
  });
}

HRESULT CvbaBase::InsRep(vx::DispCall& call, bool insert) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text, value;
    LONG a = 0, b = 0, c = 0;
    if (!Text(call, 0, text) || !Number(call, 1, a, true)) return E_INVALIDARG;
    // The last argument given is the text; the ones before it the position.
    UINT last = !Missing(call, 4) ? 4 : !Missing(call, 3) ? 3 : 2;
    // Ins(s, 2, "x") has its text at index 2 and leaves b and c at 0; Ins(s, 2, 3, "x") has it at
    // index 3, with b = 3.
    if (!Text(call, last, value)) return E_INVALIDARG;
    // Once the text stands further back, the numbers before it are required, so a position with a
    // gap in it is refused.
    if (last >= 3 && !Number(call, 2, b, true)) return E_INVALIDARG;
    if (last == 4 && !Number(call, 3, c, true)) return E_INVALIDARG;
    // Tested before the text is touched. The attribute number a is not held to the limit, since
    // above it the number names a group.
    if (b > kMaxNumber || c > kMaxNumber) {
      CstrBuf why;
      why.Format(u"A value or sub-value number above %d cannot be written", kMaxNumber);
      return call.Raise(E_INVALIDARG, why.GetText());
    }
    CmDynArray& dyn = CmDynArray::Shared();
    // Both operations change the local text. If nothing was written for a reason other than
    // distance, the call still succeeds and returns the text as it stands.
    const bool written =
        insert ? dyn.InsertSubValue(text, a, b, c, value.GetText()) : dyn.Replace(text, a, b, c, value.GetText());
    // A place too far beyond the text is an error, not a text to write back.
    if (!written && dyn.TooFar()) {
      CstrBuf why;
      why.Format(u"Position %d, %d, %d lies more than %d marks beyond the text and cannot be written", a, b, c,
                 CmDynArray::kMaxMarksAdded);
      return call.Raise(E_INVALIDARG, why.GetText());
    }
    ResultText(&call.Result(), text.GetText());
    return S_OK;
  });
}

HRESULT CvbaBase::Ins(vx::DispCall& call) { return InsRep(call, true); }
HRESULT CvbaBase::Rep(vx::DispCall& call) { return InsRep(call, false); }

HRESULT CvbaBase::Field(vx::DispCall& call, bool fromEnd) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    LONG start = 0, count = 1;
    // The delimiter and the start must be given; the count falls back to 1, as the declaration
    // promises.
    if (!Text(call, 0, text) || Missing(call, 1) || !Number(call, 2, start, true) || !Number(call, 3, count, false, 1))
      return E_INVALIDARG;
    WCHAR delim = Delim(call, 1, 0x0001);
    CmDynArray& dyn = CmDynArray::Shared();
    // LField and RField differ only here, in the end of the text from which the fields are
    // counted.
    ResultText(&call.Result(), fromEnd ? dyn.FieldFromEnd(text.GetText(), delim, start, count)
                                       : dyn.FieldText(text.GetText(), delim, start, count));
    return S_OK;
  });
}

HRESULT CvbaBase::LField(vx::DispCall& call) { return Field(call, false); }
HRESULT CvbaBase::RField(vx::DispCall& call) { return Field(call, true); }

HRESULT CvbaBase::Fix(vx::DispCall& call, int align) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    LONG chars = 0;
    // The width is the one thing the call cannot do without. A missing text is padded as an empty
    // one.
    if (Missing(call, 1) || !GetArgLong(&call.Arg(1), chars)) return E_INVALIDARG;
    if (!Missing(call, 0)) GetArgString(&call.Arg(0), text);
    WCHAR pad = Delim(call, 2, u' ');
    CstrBuf out;
    // A width of zero or less gives an empty text, not an error.
    if (chars > 0) {
      // A field wider than any screen line is cut, with or without a text.
      const int width = static_cast<int>(std::min<LONG>(chars, kMaxFixWidth));
      // The width is in cells, so the layout does the padding and not a count of characters. When
      // it takes no text, the field is made of pad characters alone. A width of 100000 is cut to
      // 65536.
      CmTextLayout layout;
      if (layout.SetText(text.GetText()))
        layout.PadToWidth(out, 0, width, align, pad);
      else
        out.AppendChars(pad, width);
    }
    ResultText(&call.Result(), out.GetText());
    return S_OK;
  });
}

HRESULT CvbaBase::FixLeft(vx::DispCall& call) { return Fix(call, 0); }
HRESULT CvbaBase::FixRight(vx::DispCall& call) { return Fix(call, 2); }

HRESULT CvbaBase::Locate(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf find, text, options;
    LONG a = 0, b = 0;
    if (!Text(call, 0, find) || !Text(call, 1, text) || !Number(call, 2, a, false) || !Number(call, 3, b, false))
      return E_INVALIDARG;
    if (!Missing(call, 4)) GetArgString(&call.Arg(4), options);
    std::u16string opts = options.GetText();
    // Only a to z are raised, by their distance of 32, so "v2" and "V2" select the same search.
    for (char16_t& ch : opts)
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    CmDynArray& dyn = CmDynArray::Shared();
    auto has = [&](char16_t ch) { return opts.find(ch) != std::u16string::npos; };
    // Reads the digits right after the first option letter: "V12" gives 12, while "V" and "VD3"
    // give 0. Reading stops once the number has six digits, so it cannot overflow.
    auto fieldNo = [&] {
      int n = 0;
      for (size_t i = 1; i < opts.size() && opts[i] >= u'0' && opts[i] <= u'9' && n < 100000; ++i)
        n = n * 10 + (opts[i] - u'0');
      return n;
    };
    LONG pos = 0;
    if (opts.empty() || has(u'I'))
      pos = dyn.Locate(find.GetText(), text.GetText(), a < 1 ? 0 : a, a < 1 ? 0 : b, true, !has(u'I'));
    else if (has(u'V'))
      pos = dyn.LocateText(find.GetText(), text.GetText(), 0, 0x0002, fieldNo(), false);
    else if (has(u'S'))
      pos = dyn.LocateText(find.GetText(), text.GetText(), a, 0x0003, fieldNo(), false);
    else if (has(u'R'))
      pos = dyn.LocateSortedNum(find.GetText(), text.GetText(), has(u'D'));
    else
      pos = dyn.LocateSorted(find.GetText(), text.GetText(), has(u'D'), false);
    ResultLong(&call.Result(), pos);
    return S_OK;
  });
}

HRESULT CvbaBase::LocateAdd(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf find, text;
    if (!Text(call, 0, find)) return E_INVALIDARG;
    if (!Missing(call, 1)) GetArgString(&call.Arg(1), text);
    // An empty item is not added, and the call succeeds without touching the list.
    if (!find.GetText()[0]) return S_OK;
    bool found = false;
    // LocateIn works on the local copy and reports whether the item was there already.
    CmDynArray::Shared().LocateIn(find.GetText(), text, Delim(call, 2, 0x0001), false, found);
    // The list is written back only when the item was new. A missing or unwritable list is
    // therefore an error only if there is something to store in it.
    if (!found && (Missing(call, 1) || !PutArgString(&call.Arg(1), text.GetText()))) return E_INVALIDARG;
    return S_OK;
  });
}

HRESULT CvbaBase::LocateDel(vx::DispCall& call) {
  return GuardMember([&]() -> HRESULT {
    // Stands for "not found" until a segment matches, and also remains if the shortened list
    // cannot be written back.
    ResultLong(&call.Result(), 0);
    CstrBuf find, text;
    if (!Text(call, 0, find)) return E_INVALIDARG;
    if (!Missing(call, 1)) GetArgString(&call.Arg(1), text);
    WCHAR delim = Delim(call, 2, 0x0001);
    std::u16string s = text.GetText();
    std::u16string wanted = find.GetText();
    size_t start = 0;
    LONG pos = 1;
    // Walks the segments, counting from 1, and stops at the first match, so later duplicates stay.
    // Deleting "b" from "A,B,C" finds start 2 and end 3, leaves "A,C" and returns 2. Deleting "C"
    // also takes the comma before it, leaves "A,B" and returns 3.
    while (!s.empty()) {
      size_t end = s.find(delim, start);
      std::u16string seg = s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
      if (SameTextNoCase(seg, wanted)) {
        // The segment goes with the separator after it (before it for the last one).
        if (end != std::u16string::npos)
          s.erase(start, end - start + 1);
        else
          s.erase(start == 0 ? 0 : start - 1);
        // The list goes back to the caller before the position is reported, so a position above 0
        // means that the deletion has been stored.
        if (Missing(call, 1) || !PutArgString(&call.Arg(1), s.c_str())) return E_INVALIDARG;
        ResultLong(&call.Result(), pos);
        return S_OK;
      }
      if (end == std::u16string::npos) break;
      start = end + 1;
      ++pos;
    }
    return S_OK;
  });
}

HRESULT CvbaBase::SetDataMark(vx::DispCall&) {
  // Drops the client input held by the environment; without an environment the call still
  // succeeds.
  if (m_pEnv) m_pEnv->m_ClientInput.Empty();
  return S_OK;
}

HRESULT CvbaBase::SQLNum(vx::DispCall& call) {
  return GuardMember([&] {
    CstrBuf value;
    // A missing value is treated as an empty text and gives an empty string.
    if (!Missing(call, 0)) GetArgString(&call.Arg(0), value);
    std::u16string out;
    for (const WCHAR* p = value.GetText(); *p; ++p) {
      // The input is expected with points between thousands and a comma before the decimals:
      // "1.234,56" becomes "1234.56". A value already written with a decimal point loses it, so
      // "12.5" becomes "125".
      if (*p == u'.') continue;
      out += *p == u',' ? u'.' : *p;
    }
    // The string is stored before the type is set, so the result is not marked as a BSTR until it
    // holds one.
    ResultBstr(&call.Result().bstrVal, out.c_str());
    call.Result().vt = VT_BSTR;
    return S_OK;
  });
}
