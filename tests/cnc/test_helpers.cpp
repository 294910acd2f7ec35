// The node program's free helpers: bounded formatting, folder paths, library
// registration, whole days between times, the clipboard, window placement and
// scaling, and objects made by ProgID (the COM fixture library beside this program).
#include <gtest/gtest.h>

#include "cnc/CncHelpers.h"
#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "common/gdi/CapiDPI.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Ui.h"
#include "platform/window/Window.h"
#include "platform/window/WindowPos.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(NodeHelpers, FormatToBufferKeepsToItsCapacity) {
  WCHAR buffer[256 + 8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  const std::u16string longText(600, u'x');
  // 512 bytes with the byte flag: 255 units and the terminator, nothing beyond.
  EXPECT_EQ(FormatToBuffer(buffer, 512, true, u"%s", longText.c_str()), 255);
  EXPECT_EQ(std::u16string(buffer), std::u16string(255, u'x'));
  EXPECT_EQ(buffer[256], u'#');
  EXPECT_EQ(FormatToBuffer(buffer, 256, false, u"%d-%s", 42, u"ab"), 5);
  EXPECT_EQ(std::u16string(buffer), u"42-ab");
  buffer[0] = u'#';
  EXPECT_EQ(FormatToBuffer(buffer, 256, false, nullptr), 0);
  EXPECT_EQ(buffer[0], u'#');
}

TEST(NodeHelpers, CreateFolderPathMakesEachMissingFolder) {
  CstrBuf deep(u"%USERDATA%\\helpers\\one\\two");
  CioFile::ExpandPath(deep);
  EXPECT_TRUE(CreateFolderPath(deep.GetText()));
  EXPECT_NE(GetFileAttributesW(deep.GetText()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(deep.GetText()), INVALID_FILE_ATTRIBUTES);
  // Folders that all exist count as created.
  EXPECT_TRUE(CreateFolderPath(deep.GetText()));
  EXPECT_FALSE(CreateFolderPath(u""));
  EXPECT_FALSE(CreateFolderPath(nullptr));
  // A part that is a file stops the walk.
  CstrBuf file(u"%USERDATA%\\helpers\\plain");
  CioFile::ExpandPath(file);
  ASSERT_TRUE(cnctest::WriteBytes(file.GetText(), "x"));
  CstrBuf below(file);
  below.Append(u"\\under");
  EXPECT_FALSE(CreateFolderPath(below.GetText()));
}

using cnctest::HostFile;

TEST(NodeHelpers, CallDllRegisterServerAnswersTheEntrysResultAndUnloads) {
  struct Case {
    const char* host;
    const char16_t* name;
    bool registered;
  } cases[] = {{VEXLO_REGISTER_OK, u"RegOk.dll", true}, {VEXLO_REGISTER_FAILS, u"RegFails.dll", false}};
  CstrBuf folder(u"%USERDATA%\\registering");
  CioFile::ExpandPath(folder);
  ASSERT_TRUE(CreateFolderPath(folder.GetText()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    CstrBuf path;
    path.BuildPath(false, folder.GetText(), c.name);
    CioFile::ExpandPath(path);
    ASSERT_TRUE(cnctest::WriteBytes(path.GetText(), HostFile(c.host)));
    EXPECT_EQ(CallDllRegisterServer(path.GetText()), c.registered);
    EXPECT_EQ(GetModuleHandleW(c.name), nullptr);
  }
  // A file that is no library, and no file at all.
  CstrBuf text;
  text.BuildPath(false, folder.GetText(), u"NotALibrary.dll");
  ASSERT_TRUE(cnctest::WriteBytes(text.GetText(), "text"));
  EXPECT_FALSE(CallDllRegisterServer(text.GetText()));
  text.BuildPath(false, folder.GetText(), u"Missing.dll");
  EXPECT_FALSE(CallDllRegisterServer(text.GetText()));
}

// Year, month, day of the week (unused), day, hour, minute.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  return SYSTEMTIME{year, month, 0, day, hour, minute, 0, 0};
}

TEST(NodeHelpers, DaysBetweenCountsWholeDaysTowardZero) {
  struct Case {
    SYSTEMTIME first, second;
    LONG days;
  } cases[] = {
      {At(2024, 3, 1, 23, 59), At(2024, 3, 2, 0, 1), 0},
      {At(2024, 3, 1, 10, 0), At(2024, 3, 3, 10, 0), 2},
      {At(2024, 3, 3, 10, 0), At(2024, 3, 1, 9, 0), -2},
      {At(2024, 2, 28, 0, 0), At(2024, 3, 1, 0, 0), 2},  // a leap day between
      {At(2023, 12, 31, 12, 0), At(2024, 12, 31, 12, 0), 366},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(DaysBetween(c.first, c.second), c.days);
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_EQ(DaysSince(now), 0);
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

HWND PlainWindow(HWND parent, int width, int height) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = u"VxHelperPlain";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExW(0, u"VxHelperPlain", nullptr, parent ? WS_CHILD : WS_POPUP, 0, 0, width, height, parent,
                         nullptr, nullptr, nullptr);
}

TEST(NodeHelpers, CenterWindowAndRightToLeft) {
  HWND parent = PlainWindow(nullptr, 240, 320);
  HWND child = PlainWindow(parent, 100, 50);
  ASSERT_TRUE(parent && child);
  EXPECT_TRUE(CenterWindow(parent, child));
  RECT own{};
  GetWindowRect(child, &own);
  POINT corner{own.left, own.top};
  MapWindowPoints(nullptr, parent, &corner, 1);
  EXPECT_EQ(corner.x, 70);
  EXPECT_EQ(corner.y, 135);
  EXPECT_EQ(own.right - own.left, 100);
  EXPECT_EQ(own.bottom - own.top, 50);
  SetRightToLeft(&child, true);
  EXPECT_NE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  SetRightToLeft(&child, false);
  EXPECT_EQ(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  SetRightToLeft(nullptr, true);
  DestroyWindow(parent);
}

TEST(NodeHelpers, ClipboardTextRoundTrip) {
  struct Case {
    const char16_t* put;
    const char16_t* got;
  } cases[] = {{u"Grüße \u4E2D", u"Grüße \u4E2D"}, {nullptr, u""}, {u"", u""}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetClipboardText(nullptr, c.put));
    CstrBuf text(u"stale");
    EXPECT_TRUE(GetClipboardText(nullptr, text));
    EXPECT_EQ(std::u16string(text.GetText()), c.got);
  }
  // No Unicode text on the clipboard: false and an empty text.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  CstrBuf text(u"stale");
  EXPECT_FALSE(GetClipboardText(nullptr, text));
  EXPECT_EQ(text.GetLength(), 0);
}

// ---- Objects by ProgID ----

constexpr GUID kFixtureClsid = "{6A1D0000-0000-4000-8000-0000000000C1}"_guid;
constexpr vx::CoClassDesc kFixture{kFixtureClsid, u"Counter", {}, nullptr, u"VxFixture.Counter.1",
                                   u"VxFixture.Counter"};

// A class with a type library, made in this process (the process table is
// asked before the registry's server path) and named in the registry.
constexpr GUID kTypedLibId = "{6A1D0000-0000-4000-8000-0000000000E1}"_guid;
constexpr GUID kTypedIid = "{6A1D0000-0000-4000-8000-0000000000E2}"_guid;
constexpr GUID kTypedClsid = "{6A1D0000-0000-4000-8000-0000000000E3}"_guid;
extern const vx::TypeLibDesc kTypedLib;

class Typed : public vx::DispatchObject<Typed> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT GetValue(LONG* value) {
    *value = 7;
    return S_OK;
  }
};
constexpr vx::DispMember kTypedMembers[] = {vx::Get<&Typed::GetValue>(DISPID_VALUE, u"Value As Long")};
const vx::DispInterface Typed::kDispInterface{kTypedIid, u"ITyped", kTypedMembers, &kTypedLib};
constexpr vx::CoClassInterface kTypedImpls[] = {{&Typed::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
const vx::CoClassDesc kTypedClass{kTypedClsid, u"Typed", kTypedImpls, &kTypedLib, u"VxHelper.Typed.1",
                                  u"VxHelper.Typed"};
const vx::DispInterface* const kTypedItfs[] = {&Typed::kDispInterface};
const vx::CoClassDesc* const kTypedClasses[] = {&kTypedClass};
const vx::TypeLibDesc kTypedLib{kTypedLibId, u"VxHelperLib", 3, 12, kTypedItfs, kTypedClasses};

class ObjectsByProgId : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(vx::RegisterCoClass(kFixture, u"VxComFixture.dll"), S_OK);
    ASSERT_EQ(vx::RegisterCoClass(kTypedClass, u"NoSuchServer.dll"), S_OK);
    vx::ClassEntry e{&kTypedClsid, &vx::CreateComInstance<Typed>};
    auto* factory = new vx::ClassFactory(e);
    ASSERT_EQ(CoRegisterClassObject(kTypedClsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &m_cookie),
              S_OK);
    factory->Release();  // the table holds its own reference
  }
  void TearDown() override {
    CoRevokeClassObject(m_cookie);
    vx::UnregisterCoClass(kTypedClass);
    vx::UnregisterCoClass(kFixture);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  static long FixtureLiveObjects() {
    HMODULE m = GetModuleHandleW(u"VxComFixture.dll");
    auto fn = m ? reinterpret_cast<long (*)()>(GetProcAddress(m, "FixtureLiveObjects")) : nullptr;
    return fn ? fn() : -1;
  }

 private:
  DWORD m_cookie = 0;
};

TEST_F(ObjectsByProgId, CreateObjectByProgIdHandsOutTheInterfaceAsked) {
  // The pattern formatted with the argument names the class; IID_NULL gives the IDispatch itself.
  auto* object = static_cast<IUnknown*>(CreateObjectByProgID(u"VxFixture.%s", IID_NULL, CLSCTX_INPROC_SERVER, u"Counter"));
  ASSERT_NE(object, nullptr);
  auto* dispatch = static_cast<IDispatch*>(object);
  LPOLESTR name[] = {const_cast<LPOLESTR>(u"increment")};
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(FixtureLiveObjects(), 1);
  // The one reference handed out is the only one: the IDispatch taken on the way was released.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(FixtureLiveObjects(), 0);

  // Another interface id: the result of QueryInterface, the IDispatch released.
  auto* unknown = static_cast<IUnknown*>(
      CreateObjectByProgID(u"VxFixture.Counter", IID_IUnknown, CLSCTX_INPROC_SERVER, nullptr));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(FixtureLiveObjects(), 1);
  EXPECT_EQ(unknown->Release(), 0u);

  // Refused interface, unknown class, a context without the in-process server: null and nothing left alive.
  EXPECT_EQ(CreateObjectByProgID(u"VxFixture.Counter", IID_ITypeInfo, CLSCTX_INPROC_SERVER, nullptr), nullptr);
  EXPECT_EQ(CreateObjectByProgID(u"VxFixture.%s", IID_NULL, CLSCTX_INPROC_SERVER, u"Nothing"), nullptr);
  EXPECT_EQ(CreateObjectByProgID(u"VxFixture.Counter", IID_NULL, CLSCTX_LOCAL_SERVER, nullptr), nullptr);
  EXPECT_EQ(FixtureLiveObjects(), 0);
}

TEST_F(ObjectsByProgId, CreateObjectByProgIdCutsTheFormattedNameAt255Units) {
  // The fixture class under a name of exactly 255 units; the pattern formatted with a longer argument is cut to it.
  const std::u16string name = u"VxFixture." + std::u16string(245, u'C');
  const vx::CoClassDesc longNamed{kFixtureClsid, u"Counter", {}, nullptr, nullptr, name.c_str()};
  ASSERT_EQ(vx::RegisterCoClass(longNamed, u"VxComFixture.dll"), S_OK);
  const std::u16string argument(300, u'C');
  auto* object =
      static_cast<IUnknown*>(CreateObjectByProgID(u"VxFixture.%s", IID_NULL, CLSCTX_INPROC_SERVER, argument.c_str()));
  EXPECT_NE(object, nullptr);
  if (object) object->Release();
  // One unit short of the registered name names nothing.
  EXPECT_EQ(CreateObjectByProgID(u"VxFixture.%s", IID_NULL, CLSCTX_INPROC_SERVER, std::u16string(244, u'C').c_str()),
            nullptr);
  vx::UnregisterCoClass(longNamed);
}

TEST_F(ObjectsByProgId, GetTypeLibReferenceNamesTheLibraryOfTheClass) {
  CstrBuf text(u"stale");
  EXPECT_TRUE(GetTypeLibReference(u"VxHelper.Typed", text));
  EXPECT_EQ(std::u16string(text.GetText()), u"{6A1D0000-0000-4000-8000-0000000000E1}#3#12#0");
  // A class whose type information has no library, and an unknown class: false and an empty text.
  for (const char16_t* progId : {u"VxFixture.Counter", u"VxFixture.Nothing"}) {
    text.SetText(u"stale");
    EXPECT_FALSE(GetTypeLibReference(progId, text)) << Utf16ToUtf8(progId);
    EXPECT_EQ(text.GetLength(), 0);
  }
  EXPECT_EQ(FixtureLiveObjects(), 0);
}

// ---- Dialog scaling ----

// A window that keeps the font it is given and counts the redraws asked with it.
struct FontState {
  HFONT font = nullptr;
  int redraws = 0;
};

LRESULT CALLBACK FontProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto* state = reinterpret_cast<FontState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (state && m == WM_SETFONT) {
    state->font = reinterpret_cast<HFONT>(w);
    if (l) ++state->redraws;
    return 0;
  }
  if (state && m == WM_GETFONT) return reinterpret_cast<LRESULT>(state->font);
  return DefWindowProcW(h, m, w, l);
}

HWND FontWindow(HWND parent, RECT r, FontState& state) {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = FontProc;
    wc.lpszClassName = u"VxHelperFont";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  HWND h = CreateWindowExW(0, u"VxHelperFont", nullptr, parent ? WS_CHILD : WS_POPUP, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  if (h) SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  return h;
}

// The window's rectangle in the client coordinates of `frame`.
RECT RectIn(HWND window, HWND frame) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, frame, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LONG FontHeight(HFONT font) {
  LOGFONTW look{};
  return GetObjectW(font, sizeof(look), &look) == sizeof(look) ? look.lfHeight : 0;
}

class DialogScaling : public testing::Test {
 protected:
  void TearDown() override {
    vx::SetScreenDpi(96, 96);
    g_apiDPI.Init(1.0);
  }
};

TEST_F(DialogScaling, ScaleDialogScalesTheWindowItsChildrenAndTheFont) {
  vx::SetScreenDpi(144, 144);  // scale 1.5: halves round away from zero
  g_apiDPI.Init(1.0);
  FontState owner, dialogState, firstState, secondState, grandState;
  HWND owning = FontWindow(nullptr, {0, 0, 400, 600}, owner);
  HWND dialog = FontWindow(owning, {3, 5, 103, 85}, dialogState);
  HWND first = FontWindow(dialog, {1, 2, 11, 22}, firstState);
  HWND second = FontWindow(dialog, {10, 30, 50, 41}, secondState);
  HWND grandchild = FontWindow(first, {1, 1, 5, 5}, grandState);
  ASSERT_TRUE(owning && dialog && first && second && grandchild);
  LOGFONTW look{};
  look.lfHeight = -13;
  HFONT original = CreateFontIndirectW(&look);
  ASSERT_NE(original, nullptr);
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(original), FALSE);

  ScaleDialog(dialog);

  struct Case {
    HWND window, frame;
    RECT want;
  } cases[] = {
      {dialog, owning, {5, 8, 155, 128}},  // 4.5 -> 5, 7.5 -> 8, 154.5 -> 155, 127.5 -> 128
      {first, dialog, {2, 3, 17, 33}},     // 1.5 -> 2, 16.5 -> 17
      {second, dialog, {15, 45, 75, 62}},  // 61.5 -> 62
      {grandchild, first, {1, 1, 5, 5}},   // not a direct child: left alone
  };
  for (const Case& c : cases) {
    const RECT got = RectIn(c.window, c.frame);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.right, c.want.right);
    EXPECT_EQ(got.bottom, c.want.bottom);
  }
  // One new font, -13 scaled to -20 (-19.5 rounded away from zero), set with redraw on the dialog and its children.
  ASSERT_NE(dialogState.font, nullptr);
  EXPECT_NE(dialogState.font, original);
  EXPECT_EQ(FontHeight(dialogState.font), -20);
  EXPECT_EQ(FontHeight(original), -13);
  for (const FontState* s : {&dialogState, &firstState, &secondState}) {
    EXPECT_EQ(s->font, dialogState.font);
    EXPECT_EQ(s->redraws, 1);
  }
  EXPECT_EQ(grandState.font, nullptr);
  EXPECT_EQ(owner.font, nullptr);
  DestroyWindow(owning);
  DeleteObject(dialogState.font);
  DeleteObject(original);
}

}  // namespace
