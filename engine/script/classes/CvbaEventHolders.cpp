/*
 * Describes the event procedures of fields, forms and the system as three dispatch interfaces.
 * Each table lists the DISPID and signature of its events, and every entry leads to the same
 * NotImplemented member of its holder class. The tables feed the kDispInterface definitions at the
 * end, one for each holder kind.
 */
#include "engine/script/classes/CvbaEventHolders.h"

#include "engine/script/EnvTypeLib.h"

namespace {

// Binds a signature to the holder's shared stub. As consteval it runs during compilation, so the
// tables stay constant data and a new event needs a row but no method.
template <class C>
consteval vx::DispMember On(DISPID id, const char16_t* sig) {
  return vx::Method<&C::NotImplemented>(id, sig);
}

using F = CvbaFieldEvents;
// DISPIDs belong to one interface: LostFocus is 4 here but 5 for forms, and OnEnter is 7 here but
// 8 for forms. Do not carry a number from one table to another.
constexpr vx::DispMember kFieldMembers[] = {
    On<F>(1, u"Click()"),
    On<F>(2, u"GotFocus(ByRef Rsp As String, ByRef AllowChange As Boolean)"),
    On<F>(3, u"KeyPress(ByRef KeyAscii As Long)"),
    On<F>(4, u"LostFocus()"),
    On<F>(5, u"OnBackup(ByRef Cancel As Boolean)"),
    On<F>(6, u"OnCursor(ByRef Cursor As String)"),
    On<F>(7, u"OnEnter(ByRef Rsp As String, ByRef Cancel As Boolean, ByRef ErrMsg As String)"),
    On<F>(8, u"OnEscape()"),
    On<F>(9, u"OnFkey(ByRef Fkey As Long)"),
    On<F>(10, u"OnMenu(ByRef MenuAction As String)"),
    On<F>(11, u"OnRowColChange(Row As Long, Col As Long)"),
    On<F>(12, u"OnScan(ByRef ScanData As String)"),
    On<F>(13, u"OnSearch(ByRef Rsp As String, ByRef Cancel As Boolean)"),
    On<F>(14, u"OnVocollect(rsIn As Object, rsOut As Object)"),
    On<F>(15, u"RowColumnClick(Row As Long, Col As Long)"),
    On<F>(16, u"AfterCellEdit(Row As Long, Col As Long, ByRef Rsp As String, ByRef Cancel As Boolean)"),
};

using M = CvbaFormEvents;
// A form's Click receives a prompt number, unlike the field event of the same name, so equal names
// do not imply equal parameters.
constexpr vx::DispMember kFormMembers[] = {
    On<M>(1, u"Click(PromptNo As Long)"),
    On<M>(2, u"GotFocus(ByRef Rsp As String, ByRef AllowChange As Boolean)"),
    On<M>(3, u"KeyPress(ByRef KeyAscii As Long)"),
    On<M>(4, u"Load()"),
    On<M>(5, u"LostFocus()"),
    On<M>(6, u"OnBackup(ByRef Cancel As Boolean)"),
    On<M>(7, u"OnCursor(ByRef Cursor As String)"),
    On<M>(8, u"OnEnter(ByRef Rsp As String, ByRef Cancel As Boolean, ByRef ErrMsg As String)"),
    On<M>(9, u"OnEscape()"),
    On<M>(10, u"OnFkey(ByRef Fkey As Long)"),
    On<M>(11, u"OnMenu(ByRef MenuAction As String)"),
    On<M>(12, u"OnReadData(TableName As String)"),
    On<M>(13, u"OnRefresh()"),
    On<M>(14, u"OnReturn(FormName As String)"),
    On<M>(15, u"OnScan(ByRef ScanData As String)"),
    On<M>(16, u"OnTimer()"),
    On<M>(17, u"OnUpdate(ByRef Cancel As Boolean)"),
    On<M>(18, u"Unload()"),
};

using S = CvbaSystemEvents;
// OnMenu has the same parameter in all three tables but a different number in each: 10 for fields,
// 11 for forms and 4 here.
constexpr vx::DispMember kSystemMembers[] = {
    On<S>(1, u"OnConnect()"),
    On<S>(2, u"OnDisconnect()"),
    On<S>(3, u"OnLocale(DeviceLocale As Long)"),
    On<S>(4, u"OnMenu(ByRef MenuAction As String)"),
    On<S>(5, u"Initialize()"),
    On<S>(6, u"Terminate()"),
    On<S>(7, u"InRange()"),
    On<S>(8, u"OutOfRange()"),
};

}  // namespace

// Each kind needs its own specialization because the template has no general definition of
// kDispInterface. A further kind would need a table, a GUID of its own and a matching declaration
// in the header, visible before the member is first used.
template <>
const vx::DispInterface CvbaFieldEvents::kDispInterface{"5E2A7C31-0500-7662-6146-49454C440000"_guid,
                                                        u"_vbaFieldEvents", kFieldMembers, &kVexloEnvLib,
                                                        TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL};
template <>
const vx::DispInterface CvbaFormEvents::kDispInterface{"5E2A7C31-0500-7662-6146-4F524D000000"_guid,
                                                       u"_vbaFormEvents", kFormMembers, &kVexloEnvLib,
                                                       TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL};
template <>
const vx::DispInterface CvbaSystemEvents::kDispInterface{"5E2A7C31-0500-7662-6153-797345000000"_guid,
                                                         u"_vbaSystemEvents", kSystemMembers, &kVexloEnvLib,
                                                         TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL};
