/*
 * Publishes a chart interface to scripts in which Init is the only member with code of its own.
 * The other properties and methods are described with their full signatures but all lead to the
 * one NotImplemented handler, so scripts can still find them by name and id.
 */
#include "engine/script/classes/CvbaChart.h"

#include "engine/script/EnvTypeLib.h"

namespace {

using C = CvbaChart;
// These three helpers tie a signature to the shared handler at compile time. A member that gains
// its own method is listed through the vx templates directly, as Init is, and keeps its id.
consteval vx::DispMember Get(DISPID id, const char16_t* sig) { return vx::Get<&C::NotImplemented>(id, sig); }
consteval vx::DispMember Put(DISPID id, const char16_t* sig) { return vx::Put<&C::NotImplemented>(id, sig); }
consteval vx::DispMember Call(DISPID id, const char16_t* sig) { return vx::Method<&C::NotImplemented>(id, sig); }

// Image has a getter only, so it is read-only to scripts.
constexpr vx::DispMember kMembers[] = {
    Get(1, u"BackColor As Long"),
    Put(1, u"BackColor As Long"),
    Get(2, u"ForeColor As Long"),
    Put(2, u"ForeColor As Long"),
    Get(3, u"Header As String"),
    Put(3, u"Header As String"),
    Get(4, u"Height As Long"),
    Put(4, u"Height As Long"),
    Get(5, u"SeriesColor(Series As Long) As Long"),
    Put(5, u"SeriesColor(Series As Long) As Long"),
    Get(6, u"SeriesLabel(Series As Long) As String"),
    Put(6, u"SeriesLabel(Series As Long) As String"),
    Get(7, u"ThreeD As Boolean"),
    Put(7, u"ThreeD As Boolean"),
    Get(8, u"Type As Long"),
    Put(8, u"Type As Long"),
    Get(9, u"Width As Long"),
    Put(9, u"Width As Long"),
    Get(10, u"AxesLabel(Axis As String) As String"),
    Put(10, u"AxesLabel(Axis As String) As String"),
    Get(11, u"Image As Variant"),
    Call(12, u"AddDataPoint(Series As Long, Point As Long, X As Variant, Y As Variant, Optional Z As Variant)"),
    Call(13, u"HeaderFont(Optional Typeface As Variant, Optional Size As Variant)"),
    Call(14, u"LegendFont(Optional Typeface As Variant, Optional Size As Variant)"),
    Call(15, u"AxesFont(Axes As Variant, Optional Typeface As Variant, Optional Size As Variant)"),
    Call(16, u"AxesTitleFont(Axes As Variant, Optional Typeface As Variant, Optional Size As Variant)"),
    vx::Method<&C::Init>(200, u"Init(pDisp As Object)"),
};

}  // namespace

const vx::DispInterface CvbaChart::kDispInterface{"5E2A7C31-0500-7662-6143-485200000000"_guid, u"_Chart", kMembers,
                                                  &kVexloEnvLib,
                                                  TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// Attaches the chart to the environment behind the given engine object. When none is found the
// chart stays unattached, yet the call still returns S_OK.
HRESULT CvbaChart::Init(IDispatch* engine) {
  if (CmEnvironment* env = EnvironmentOf(engine)) Attach(env);
  return S_OK;
}
