// The late-bound automation client against an object of our dispatch layer.
#include <gtest/gtest.h>

#include <string>

#include "common/CVxDispatch.h"

namespace {

class DispProbe : public vx::DispatchObject<DispProbe> {
 public:
  static const vx::DispInterface kDispInterface;
  std::u16string order;
  LONG value = 7;
  HRESULT Three(LONG a, BSTR b, VARIANT_BOOL c) {
    order = std::u16string(u"") + static_cast<char16_t>(u'0' + a) + (b ? b : u"") + (c ? u"T" : u"F");
    return S_OK;
  }
  HRESULT Change(BSTR* text) {
    SysFreeString(*text);
    *text = SysAllocString(u"changed");
    return S_OK;
  }
  HRESULT Fail(vx::DispCall& call) { return call.Raise(E_FAIL, u"it broke"); }
  HRESULT GetValue(LONG* out) {
    *out = value;
    return S_OK;
  }
  HRESULT PutValue(LONG v) {
    value = v;
    return S_OK;
  }
  HRESULT GetText(BSTR* out) {
    *out = SysAllocString(u"12");
    return S_OK;
  }
};

// An object that answers every name with DISPID 42 and keeps the last name
// it was asked, to show what reached it.
class NameProbe : public IDispatch {
 public:
  std::u16string asked;
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    asked = names[0];
    ids[0] = 42;
    return S_OK;
  }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

constexpr vx::DispMember kDispProbeMembers[] = {
    vx::Method<&DispProbe::Three>(1, u"Three(A As Long, B As String, C As Boolean)"),
    vx::Method<&DispProbe::Change>(2, u"Change(ByRef Text As String)"),
    vx::Method<&DispProbe::Fail>(3, u"Fail()"),
    vx::Get<&DispProbe::GetValue>(4, u"Value As Long"),
    vx::Put<&DispProbe::PutValue>(4, u"Value As Long"),
    vx::Get<&DispProbe::GetText>(5, u"Text As String"),
};
const vx::DispInterface DispProbe::kDispInterface{"{6A1D00E2-0000-4000-8000-000000000001}"_guid, u"IVxDispatchProbe", kDispProbeMembers};

}  // namespace

TEST(VxDispatch, ArgumentsArriveInParameterOrderAndReferencesComeBack) {
  auto* probe = new DispProbe();
  CVxDispatch d;
  d.Attach(probe, false);
  DISPID id = 0;
  ASSERT_TRUE(d.GetDispId(u"three", id));
  int a = 2;
  CstrBuf b(u"x");
  BSTR bs = b.GetBSTR();
  VARIANT_BOOL c = VARIANT_TRUE;
  d.SetArgCount(3);
  ASSERT_TRUE(d.SetArgInt(&a, 0, 0));
  ASSERT_TRUE(d.SetArgString(&bs, 1, 0));
  ASSERT_TRUE(d.SetArgBool(&c, 2, 0));
  EXPECT_FALSE(d.SetArgInt(&a, 3, 0));
  EXPECT_EQ(d.GetLastResult(), E_FAIL);
  ASSERT_TRUE(d.CallByDispId(id, nullptr));
  EXPECT_EQ(probe->order, u"2xT");

  CstrBuf text(u"before");
  ASSERT_TRUE(d.GetDispId(u"Change", id));
  d.SetArgCount(1);
  d.SetArgString(text.BstrRef(false), 0, CVxDispatch::kByRef);
  ASSERT_TRUE(d.CallByDispId(id, nullptr));
  d.FreeArgs();
  EXPECT_EQ(std::u16string(text.GetText()), u"changed");

  ASSERT_TRUE(d.GetDispId(u"Fail", id));
  d.SetArgCount(0);
  EXPECT_FALSE(d.CallByDispId(id, nullptr));
  EXPECT_EQ(std::u16string(d.GetLastErrorText()), u"it broke");
  EXPECT_FALSE(d.GetDispId(u"Nothing", id));
}

TEST(VxDispatch, PropertiesAndTheOwnCount) {
  auto* probe = new DispProbe();
  auto* d = new CVxDispatch();
  d->Attach(probe, false);
  ASSERT_TRUE(d->PutPropertyLong(u"Value", 99));
  int value = 0;
  ASSERT_TRUE(d->GetPropertyInt(u"Value", value));
  EXPECT_EQ(value, 99);
  ASSERT_TRUE(d->GetPropertyInt(u"Text", value));  // a text holding 12 converts
  EXPECT_EQ(value, 12);
  CstrBuf text;
  EXPECT_FALSE(d->GetPropertyText(u"Value", text));  // a number is no text
  EXPECT_EQ(d->GetLastResult(), E_FAIL);
  EXPECT_EQ(d->AddRef(), 2);
  d->Release(true);  // the object goes, the wrapper stays
  EXPECT_FALSE(d->HasObject());
  d->Release(true);  // now the wrapper goes as well
}

TEST(VxDispatch, CreateByUnknownProgIdKeepsTheLookupResult) {
  CVxDispatch d;
  EXPECT_FALSE(d.Create(u"No.Such.Thing"));
  EXPECT_EQ(d.GetLastResult(), CO_E_CLASSSTRING);
}

// A name in the locale's multibyte code page (Windows-1252 for the tests'
// English locale) reaches the object as its UTF-16 text.
TEST(VxDispatch, ANameInTheLocalesCodePageIsLookedUpAsItsText) {
  NameProbe probe;
  CVxDispatch d;
  d.Attach(&probe, false);
  DISPID id = 0;
  ASSERT_TRUE(d.GetDispIdA("Gr\xf6\xdf" "e", id));
  EXPECT_EQ(id, 42);
  EXPECT_EQ(probe.asked, u"Gr\u00f6\u00dfe");
  EXPECT_FALSE(d.GetDispIdA(nullptr, id));
  EXPECT_EQ(d.GetLastResult(), E_FAIL);
  d.Release(false);
  // The lookup itself is the object's: a dispatch object of ours finds its member.
  CVxDispatch ours;
  ours.Attach(new DispProbe(), false);
  ASSERT_TRUE(ours.GetDispIdA("value", id));
  EXPECT_EQ(id, 4);
  EXPECT_FALSE(ours.GetDispIdA("Nothing", id));
  CVxDispatch none;
  EXPECT_FALSE(none.GetDispIdA("Value", id));
  EXPECT_EQ(none.GetLastResult(), E_FAIL);
}

// A text property comes as a new BSTR the caller owns; a number is refused.
TEST(VxDispatch, ATextPropertyComesAsTheCallersOwnBstr) {
  CVxDispatch d;
  d.Attach(new DispProbe(), false);
  BSTR text = nullptr;
  ASSERT_TRUE(d.GetPropertyBSTR(u"Text", text));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"12");
  EXPECT_EQ(SysStringLen(text), 2u);
  SysFreeString(text);
  text = reinterpret_cast<BSTR>(1);
  EXPECT_FALSE(d.GetPropertyBSTR(u"Value", text));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(d.GetLastResult(), E_FAIL);
  EXPECT_FALSE(d.GetPropertyBSTR(u"Nothing", text));
  EXPECT_EQ(text, nullptr);
}
