/*
 * Publishes a script printer whose setting puts and job calls all run into the one handler Accept,
 * so they succeed and change nothing. The settings have no Get entries, so a script can set them
 * but not read them back.
 */
#include "engine/script/classes/CvbaPrinter.h"

#include "common/CbyteBuf.h"
#include "common/VarArgs.h"
#include "engine/script/EnvTypeLib.h"

namespace {

using P = CvbaPrinter;
consteval vx::DispMember Put(DISPID id, const char16_t* sig) { return vx::Put<&P::Accept>(id, sig); }
consteval vx::DispMember Call(DISPID id, const char16_t* sig) { return vx::Method<&P::Accept>(id, sig); }

constexpr vx::DispMember kMembers[] = {
    Put(1, u"Copies As Long"),
    Put(2, u"FontBold As Boolean"),
    Put(3, u"FontItalic As Boolean"),
    Put(4, u"FontStrikeThru As Boolean"),
    Put(5, u"FontUnderline As Boolean"),
    Put(6, u"FontName As String"),
    Put(7, u"FontSize As Long"),
    Put(8, u"Orientation As Long"),
    Put(9, u"PageWidth As Long"),
    Put(10, u"PrintQuality As Long"),
    Call(11, u"Activate(PrinterName As Variant)"),
    Call(12, u"EndDoc()"),
    vx::Method<&P::GetName>(13, u"GetName(Index As Long) As String"),
    Call(14, u"NewPage()"),
    Call(15, u"Print(Text As String)"),
    vx::Method<&P::PrintRaw>(16, u"PrintRaw(Data As Variant)"),
};

}  // namespace

const vx::DispInterface CvbaPrinter::kDispInterface{
    "5E2A7C31-0500-7662-6150-524E54000000"_guid, u"_vbaPrinter", kMembers, &kVexloEnvLib,
    TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// Any index gives an empty name with success, so a script that walks the names until an empty one
// stops at once.
HRESULT P::GetName(LONG, BSTR* name) {
  ResultBstr(name, u"");
  return S_OK;
}

HRESULT P::PrintRaw(VARIANT* data) {
  return GuardMember([&] {
    // Bytes pass untested. Another value must have a text form, or the script gets E_INVALIDARG;
    // the text serves this test and is dropped.
    if (VarIsByteArray(data)) return S_OK;
    CstrBuf text;
    return GetArgString(data, text) ? S_OK : E_INVALIDARG;
  });
}
