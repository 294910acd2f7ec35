// The configuration dialog in the configuration program's window on a real
// application database, driven as a person drives it: taps on rows and the
// title bar, values typed into the editor, message boxes answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "client/ui/CapiSip.h"
#include "client/ui/CuiDialogs.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"
#include "config/CvxConfigApp.h"
#include "config/CvxConfigSession.h"
#include "platform/base/Utf16.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/Locale.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/PopupShot.h"

namespace {

std::string ShotDir() {
  std::filesystem::create_directories(VEXLO_SHOT_DIR);
  return VEXLO_SHOT_DIR;
}

std::u16string Group(const CstrBuf& record, int n) { return CmDynArray::Shared().GetGroup(record.GetText(), n, u""); }

class ConfigDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    CvxConfigApp::InitSettings();
    SetLocale(u"1033");
    ASSERT_TRUE(app.OpenDatabase());
    // Every test starts from the same settings.
    CstrBuf env;
    env.SetField(16, u"800");
    app.Database().WriteObject(kObjSysFile, u"EnvProps", env.GetText(), nullptr, nullptr, nullptr, nullptr);
    app.Database().WriteObject(kObjSysFile, u"Hosts", u"", nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    app.Close();
    g_apiDPI.Init(1.0);
    SetLocale(u"1033");
    vx::SetVirtualClock(false);
  }
  static void SetLocale(const WCHAR* lcid) {
    CioIniFile ini;
    ini.WriteString(g_strSettingsFile.GetBuffer(), u"Environment", u"Locale", lcid);
    g_Common.InitLocale(0);
  }
  bool Open() {
    app.ReadEnvironment();
    if (!app.CreateWindow()) return false;
    vx::uitest::RunUntilIdle();
    return true;
  }
  CuiConfigDialog& Dialog() { return app.Window()->Dialog(); }
  std::string Play(const std::string& script) {
    std::ostringstream out;
    CvxSessionResult r = RunConfigSession(*app.Window(), script, ShotDir(), out);
    EXPECT_TRUE(r.ok) << out.str();
    return out.str();
  }
  CstrBuf Record(const WCHAR* id) {
    CstrBuf out;
    app.Database().ReadObject(false, kObjSysFile, id, &out, nullptr, nullptr, nullptr);
    return out;
  }
  std::u16string Title() {
    WCHAR text[128] = {};
    GetWindowTextW(app.Window()->Handle(), text, 128);
    return text;
  }
  // A pixel as the screen shows it (not through a mirrored DC), as RGB().
  COLORREF Pixel(int x, int y) {
    vx::uitest::RunUntilIdle();
    vx::Image shot;
    if (!vx::ui::CaptureWindow(Dialog().Handle(), shot) || x < 0 || y < 0 || x >= shot.width || y >= shot.height)
      return CLR_INVALID;
    const uint32_t p = shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  CvxConfigApp app;
};

// Kind 9 values are whole numbers within the item's range; a text beyond 32
// bits is refused with the range message instead of wrapping into the range.
TEST_F(ConfigDialog, IntegerItemsRefuseValuesBeyond32Bits) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\n");
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {{"4294967297", false}, {"2147483648", false}, {"99999999999999999999999999", false},
               {"-4294967295", false}, {"12a", false}, {"", false}, {"2147483647", true}};
  for (const auto& c : cases) {
    vx::uitest::AnswerMessageBoxes({IDOK});
    std::ostringstream out;
    RunConfigSession(*app.Window(), std::string("edit Maximum Picture Width = ") + c.text + "\n", ShotDir(), out);
    vx::uitest::AnswerMessageBoxes({});
    const std::string told = out.str();
    EXPECT_EQ(told.find("the value was refused") == std::string::npos, c.accepted) << c.text << told;
    if (c.accepted) {
      EXPECT_EQ(told.find("message box"), std::string::npos) << c.text << told;
      EXPECT_EQ(Group(Record(u"EnvProps"), 16), Utf8ToUtf16(c.text));
    } else {
      const std::string expected = std::string(c.text) == "12a" ? "Value must be an integer"
                                                                : "Value must be between 1 to 2147483647";
      EXPECT_NE(told.find("message box \"Maximum Picture Width\": " + expected + "\n"), std::string::npos)
          << c.text << told;
      EXPECT_EQ(Group(Record(u"EnvProps"), 16), u"800") << c.text;
    }
  }
}

// A number of hundreds of digits is refused as out of range, not an exception.
TEST_F(ConfigDialog, ScaleRefusesAHugeNumberWithItsMessage) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\n");
  vx::uitest::AnswerMessageBoxes({IDOK});
  std::ostringstream out;
  RunConfigSession(*app.Window(), "edit Scale Display = " + std::string(400, '9') + "\n", ShotDir(), out);
  vx::uitest::AnswerMessageBoxes({});
  EXPECT_NE(out.str().find("the value was refused"), std::string::npos);
  EXPECT_NE(out.str().find("message box \"Scale Display\": Value must be greater than 0 and less or equal to 10\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Group(Record(u"EnvProps"), 29), u"");
}

// A password the record cannot hold (a character above U+00FF) is refused in
// the dialog's own box, and the stored password stays as it was.
TEST_F(ConfigDialog, APasswordTheRecordCannotHoldIsRefusedWithItsMessage) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\n");
  vx::uitest::AnswerMessageBoxes({IDOK});
  std::ostringstream out;
  RunConfigSession(*app.Window(), "edit Configuration Password = pass\xE2\x82\xAC\n", ShotDir(), out);
  vx::uitest::AnswerMessageBoxes({});
  EXPECT_NE(out.str().find("message box \"Vexlo Configuration\": A password may hold only characters up to U+00FF; "
                           "please choose another.\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Group(Record(u"EnvProps"), 27), u"");
}

// Choosing French re-translates every page and the window's title at once,
// and is stored in both EnvProps and Client.ini.
TEST_F(ConfigDialog, ALanguageChangeRetranslatesEveryPageAndTheTitle) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Title(), u"Vexlo Configuration");
  Play("shot english-root\nopen Device Settings\nopen Language Set\nopen 1036 - French, France\n"
       "shot french-languages\n");
  EXPECT_EQ(Group(Record(u"EnvProps"), 30), u"1036");
  CioIniFile ini;
  EXPECT_EQ(std::u16string(ini.GetString(g_strSettingsFile.GetBuffer(), u"Environment", u"Locale", u"")), u"1036");
  EXPECT_EQ(Title(), u"Configuration Vexlo");
  EXPECT_EQ(std::u16string(Dialog().Current()->translated.GetText()), u"Langue");
  Play("back\nshot french-device-settings\n");
  CuiPropItem* page = Dialog().Current();
  ASSERT_TRUE(page);
  EXPECT_EQ(std::u16string(page->translated.GetText()), u"Paramètres de l'appareil");
  std::u16string language;
  for (auto& row : page->children)
    if (std::u16string(row->caption.GetText()) == u"Language Set") language = row->shown.GetText();
  EXPECT_EQ(language, u"1036 - Français, France");
  ASSERT_GT(page->children.size(), 10u);
  // Every row of the page is shown in French.
  for (auto& row : page->children)
    EXPECT_NE(std::u16string(row->translated.GetText()), std::u16string(row->caption.GetText()))
        << Utf16ToUtf8(row->caption.GetText());
  Play("back\nshot french-root\nopen Connexions aux serveurs\nshot french-servers\nback\n");
  EXPECT_EQ(std::u16string(Dialog().Root()->translated.GetText()), u"Configuration Vexlo");
}

// Every language the Language Set page offers is a locale the platform knows:
// its own row, its ANSI code page (none for the languages written in Unicode
// alone) and a short date, so that a client set to it attaches with the code
// page its text is sent in.
TEST_F(ConfigDialog, EveryOfferedLanguageIsALocaleWithItsCodePageAndShortDate) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\nopen Language Set\n");
  CuiPropItem* page = Dialog().Current();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->children.size(), 133u);
  const std::set<LCID> unicodeOnly = {1067, 1081, 1082, 1097, 1102, 1103};
  // The code pages of the languages last added to the platform's table.
  const std::map<LCID, UINT> added = {{1077, 1252}, {1076, 1252}, {1074, 1252}, {1072, 1252}, {1073, 1252},
                                      {1080, 1252}, {1070, 1252}, {1047, 1252}, {9225, 1252}, {1092, 1251},
                                      {2115, 1251}, {1091, 1254}, {1067, 0},    {1102, 0},    {1103, 0}};
  for (const auto& option : page->children) {
    const LCID id = static_cast<LCID>(option->value.ToLong());
    SCOPED_TRACE(Utf16ToUtf8(option->shown.GetText()));
    const vx::LocaleRow* row = vx::FindLocale(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->lcid, id);
    WCHAR text[32] = {};
    ASSERT_GT(GetLocaleInfoW(id, LOCALE_IDEFAULTANSICODEPAGE, text, 32), 0);
    const UINT codePage = static_cast<UINT>(CstrBuf(text).ToLong());
    if (added.count(id))
      EXPECT_EQ(codePage, added.at(id));
    else
      EXPECT_EQ(codePage == 0, unicodeOnly.count(id) == 1) << codePage;
    EXPECT_GT(GetLocaleInfoW(id, LOCALE_SSHORTDATE, text, 32), 1);
  }
}

// "RTL Display" mirrors the dialog at once: the window's layout, the back
// arrow's image and where a tap lands.
TEST_F(ConfigDialog, RightToLeftMirrorsTheDialogAtOnce) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\nopen RTL Display\nshot right-to-left\n");
  EXPECT_EQ(Group(Record(u"EnvProps"), 8), u"1");
  EXPECT_TRUE(Dialog().IsRightToLeft());
  EXPECT_NE(GetWindowLongPtrW(Dialog().Handle(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  // The title band's back arrow now sits at the right: white pixels there, none at the left.
  RECT rc{};
  GetClientRect(Dialog().Handle(), &rc);
  auto whiteIn = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = 8; y < 30; ++y) n += Pixel(x, y) == RGB(255, 255, 255);
    return n;
  };
  EXPECT_GT(whiteIn(rc.right - 18, rc.right - 2), 10);
  EXPECT_EQ(whiteIn(2, 16), 0);
  // It points right, the way back in this reading order: its arms' ends lie
  // left of its tip (the image is not mirrored a second time).
  auto whiteCentre = [&](int y) {
    int sum = 0, n = 0;
    for (int x = rc.right - 20; x < rc.right; ++x)
      if (Pixel(x, y) == RGB(255, 255, 255)) sum += x, ++n;
    return n ? sum / n : -1;
  };
  const int tip = whiteCentre(19), arm = whiteCentre(12);
  ASSERT_GT(tip, 0);
  ASSERT_GT(arm, 0);
  EXPECT_LT(arm, tip);
  // A tap on the mirrored back arrow goes back.
  Play("back\n");
  EXPECT_EQ(Dialog().Current(), Dialog().Root());
  Play("open Device Settings\nopen RTL Display\n");
  EXPECT_FALSE(Dialog().IsRightToLeft());
  EXPECT_EQ(GetWindowLongPtrW(Dialog().Handle(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
}

// A scale of 1.5 takes effect at once: the title bar is 57 pixels high and
// the icons are drawn at 36 pixels.
TEST_F(ConfigDialog, AScaleOfOneAndAHalfTakesEffectAtOnce) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(Pixel(100, 45), RGB(0, 0, 0));
  Play("open Device Settings\nedit Scale Display = 1.5\nback\nshot scale-1.5\n");
  EXPECT_EQ(Group(Record(u"EnvProps"), 29), u"1.5");
  EXPECT_DOUBLE_EQ(g_apiDPI.GetScale(), 1.5);
  EXPECT_EQ(Pixel(100, 45), RGB(81, 112, 136));
  EXPECT_EQ(Pixel(100, 58), RGB(0, 0, 0));
  const CuiPropItem& first = *Dialog().Current()->children.front();
  EXPECT_GE(first.rect.bottom - first.rect.top, 55);
}

// The rows and title bar draw the images of the resources: the add image's
// green on the server page, a check box's frame beside a check row.
TEST_F(ConfigDialog, IconsComeFromTheResources) {
  ASSERT_TRUE(Open());
  CapiImage add;
  ASSERT_TRUE(LoadConfigImage(add, 621));
  Play("open Server Connections\nshot servers-empty\n");
  RECT rc{};
  GetClientRect(Dialog().Handle(), &rc);
  // The add image is centred 7 + 12 pixels in from the right of the band.
  // Off the plus sign, inside the green disc.
  EXPECT_EQ(Pixel(rc.right - 14, 24), RGB(0x3F, 0xA3, 0x4D)) << std::hex << Pixel(rc.right - 14, 24);
  Play("back\n");
  for (int id : {600, 601, 603, 609, 611, 613, 615, 617, 619, 621, 623, 625, 627, 629, 631, 633, 635, 637}) {
    CapiImage image, twin;
    EXPECT_TRUE(LoadConfigImage(image, id, true)) << id;
    EXPECT_TRUE(LoadConfigImage(twin, id == 600 ? id : id + 1, true)) << id;
    int w = 0, h = 0, tw = 0, th = 0;
    image.GetSize(w, h), twin.GetSize(tw, th);
    if (id != 600) {
      EXPECT_EQ(tw, 2 * w) << id;
    }
    const int expected = id == 613 || id == 615 || id == 635 || id == 637 ? 57 : id == 617 || id == 633 ? 12 : 24;
    if (id != 600) {
      EXPECT_EQ(w, expected) << id;
    }
  }
}

// A flick goes on scrolling after the pen is lifted (timer 101) and slows to a
// stop; a slow drag stops where the pen stopped.
TEST_F(ConfigDialog, AFlickScrollsOnWithMomentum) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\n");
  ASSERT_GT(Dialog().ScrollLimit(), 100);
  HWND h = Dialog().Handle();
  vx::uitest::PenDown(h, 120, 280);
  for (int y = 260; y >= 160; y -= 20) {
    vx::uitest::Advance(10);
    vx::uitest::PenMove(h, 120, y);
  }
  vx::uitest::PenUp(h, 120, 160);
  const int atRelease = Dialog().ScrollOffset();
  EXPECT_TRUE(Dialog().IsMomentum());
  vx::uitest::Advance(3000);
  EXPECT_GT(Dialog().ScrollOffset(), atRelease);
  EXPECT_FALSE(Dialog().IsMomentum());
  // Nothing was activated by the stroke.
  EXPECT_EQ(std::u16string(Dialog().Current()->caption.GetText()), u"Device Settings");
}

// Adding a server through the title bar and naming it writes Hosts; the port
// defaults come from EnvProps.
TEST_F(ConfigDialog, AHostAddressIsEditedIntoTheHostsRecord) {
  ASSERT_TRUE(Open());
  Play("open Server Connections\nanswer yes\nadd\nedit Server Name = 10.1.2.3\nedit Mobile Services Port = 21100\n"
       "shot server-entry\nback\nshot servers\n");
  const CstrBuf hosts = Record(u"Hosts");
  CmDynArray& a = CmDynArray::Shared();
  EXPECT_EQ(std::u16string(a.Extract(hosts.GetText(), 1, 1, 0)), u"10.1.2.3");
  EXPECT_EQ(std::u16string(a.Extract(hosts.GetText(), 4, 1, 0)), u"21100");
  ASSERT_EQ(Dialog().Current()->children.size(), 1u);
  EXPECT_EQ(std::u16string(Dialog().Current()->children[0]->caption.GetText()), u"10.1.2.3");
}

// An entry added through the title bar and then named shows its name at once,
// in its own title bar and as its row on the page, with the entry icon.
TEST_F(ConfigDialog, AnAddedEntryShowsItsNameAndIconAtOnce) {
  ASSERT_TRUE(Open());
  Play("open Server Connections\nanswer yes\nadd\nedit Server Name = Depot\nshot server-entry-named\n");
  const CuiPropItem* entry = Dialog().Current();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::u16string(entry->translated.GetText()), u"Depot") << "the title bar shows the name";
  EXPECT_EQ(entry->icon, 625);
  EXPECT_TRUE(entry->image.IsLoaded());
  Play("back\nshot server-entry-row\n");
  ASSERT_EQ(Dialog().Current()->children.size(), 1u);
  const CuiPropItem& row = *Dialog().Current()->children[0];
  EXPECT_EQ(std::u16string(row.translated.GetText()), u"Depot") << "the row shows the name";
  // The row's icon is drawn at its left: the row is not background there.
  const RECT r = row.rect;
  int inked = 0;
  for (int x = r.left + 7; x < r.left + 31; ++x) inked += Pixel(x, (r.top + r.bottom) / 2) != Pixel(r.right - 3, r.top + 3);
  EXPECT_GT(inked, 4);
}

// The input panel comes up with the value editor and types into it through
// the window layer; leaving the editor hides it. The panel's button is hidden
// from the start, since the dialog covers the screen.
TEST_F(ConfigDialog, TheInputPanelTypesIntoTheValueEditorWhileItIsOpen) {
  ASSERT_TRUE(Open());
  ASSERT_NE(g_apiSip.ButtonWindow(), nullptr);
  EXPECT_FALSE(IsWindowVisible(g_apiSip.ButtonWindow()));
  EXPECT_FALSE(g_apiSip.IsShown());
  Play("open Server Connections\nanswer yes\nadd\n");
  const CuiPropItem* row = nullptr;
  for (auto& c : Dialog().Current()->children)
    if (std::u16string(c->caption.GetText()) == u"Server Name") row = c.get();
  ASSERT_NE(row, nullptr);
  bool shownWhileEditing = false;
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    if (std::string(name) != "value") return;
    shownWhileEditing = g_apiSip.IsShown();
    vx::uitest::KeyPress(VK_DELETE);
    for (WCHAR ch : std::u16string(u"db1")) {
      CuiKbdLayout* l = g_apiSip.Panel() ? g_apiSip.Panel()->Layout() : nullptr;
      if (l && ch == u'1' && l->type != 6) {  // ?123 to the numeric pad
        for (auto& g : l->groups)
          for (auto& r : g->rows)
            for (auto& k : r->keys)
              if (k->keyDown == 144) vx::uitest::Tap(g_apiSip.PanelWindow(), k->rect.left + 2, k->rect.top + 2);
        vx::uitest::RunUntilIdle();
        l = g_apiSip.Panel()->Layout();
      }
      CuiKbdKey* key = nullptr;
      if (l)
        for (auto& g : l->groups)
          for (auto& r : g->rows)
            for (auto& k : r->keys)
              if (!key && k->chr == ch && k->style != 0) key = k.get();
      if (!key) return;
      vx::uitest::Tap(g_apiSip.PanelWindow(), (key->rect.left + key->rect.right) / 2,
                      (key->rect.top + key->rect.bottom) / 2);
      vx::uitest::RunUntilIdle();
    }
    vx::Image shot;
    if (vx::ui::CaptureWindow(app.Window()->Handle(), shot)) vx::SavePng(shot, ShotDir() + "/config-input-panel.png");
    vx::uitest::KeyPress(VK_RETURN);
  });
  RECT rc{};
  GetClientRect(Dialog().Handle(), &rc);
  vx::uitest::Tap(Dialog().Handle(), (row->rect.left + row->rect.right) / 2,
                  (row->rect.top + row->rect.bottom) / 2 - Dialog().ScrollOffset());
  vx::uitest::Advance(500);
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_TRUE(shownWhileEditing);
  EXPECT_FALSE(g_apiSip.IsShown()) << "the panel goes with the editor";
  const CstrBuf hosts = Record(u"Hosts");
  EXPECT_EQ(std::u16string(CmDynArray::Shared().Extract(hosts.GetText(), 1, 1, 0)), u"db1");
}

TEST(ConfigProgramParts, ScaleFactorTakesPlainDecimalNumbersOnly) {
  const struct {
    const WCHAR* text;
    double factor;
  } cases[] = {{u"1.5", 1.5}, {u"2", 2.0}, {u"", 1.0}, {u"1.5x", 1.0}, {u"abc", 1.0}, {u"1.2.3", 1.0},
               {u"-2", -2.0}, {u".", 1.0}, {u"-", 1.0}, {u"0.75", 0.75}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CvxConfigApp::ScaleFactor(c.text), c.factor) << Utf16ToUtf8(c.text);
}

TEST(ConfigProgramParts, TheOutdatedFileIsKeptUnderADatedName) {
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 12, t.wDay = 3, t.wHour = 4, t.wMinute = 5, t.wSecond = 6;
  CstrBuf out;
  CvxConfigApp::AsideName(u"\\Data\\Vexlo5\\Vexlo.xdb", t, out);
  EXPECT_EQ(std::u16string(out.GetText()), u"\\Data\\Vexlo5\\Vexlo-20261203-040506.xdb");
  CvxConfigApp::AsideName(u"\\a.b\\file", t, out);
  EXPECT_EQ(std::u16string(out.GetText()), u"\\a.b\\file-20261203-040506");
}

TEST(ConfigProgramParts, TheWindowLeavesRoomForTheBars) {
  const RECT top{0, 0, 240, 26}, bottom{0, 294, 240, 320};
  const struct {
    const RECT* task;
    RECT expected;
  } cases[] = {{&top, {0, 26, 240, 320}}, {&bottom, {0, 0, 240, 294}}, {nullptr, {0, 0, 240, 320}}};
  for (const auto& c : cases) {
    const RECT r = CvxConfigWnd::FullScreenRect(240, 320, c.task, nullptr);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST(ConfigProgramParts, PasswordsCompareUnitForUnit) {
  const struct {
    const WCHAR *a, *b;
    bool same;
  } cases[] = {{u"Cfg", u"Cfg", true}, {u"", u"", true},     {u"cfg", u"Cfg", false},
               {u"Cf", u"Cfg", false}, {u"Cfgx", u"Cfg", false}, {u"", u"x", false}};
  for (const auto& c : cases) EXPECT_EQ(SamePassword(c.a, c.b), c.same) << Utf16ToUtf8(c.a) << "/" << Utf16ToUtf8(c.b);
}

// The delete question of an opened server entry is the client's box: a
// scanner's Enter suffix leaves it open and the entry where it is; a tap on
// "Yes" deletes the entry.
TEST_F(ConfigDialog, AScannersEnterLeavesTheEntryAndATapOnYesDeletesIt) {
  ASSERT_TRUE(Open());
  Play("open Server Connections\nanswer yes\nadd\nedit Server Name = Depot\nback\nopen Depot\n");
  ASSERT_EQ(std::u16string(Dialog().Current()->translated.GetText()), u"Depot");
  CmDynArray& a = CmDynArray::Shared();
  int asked = 0;
  bool keptByEnter = false;
  vx::uitest::OnUnansweredMessageBox([&](const vx::uitest::MessageBoxSeen&) {
    ++asked;
    vx::uitest::Scan(u"4006381333931");  // with its Enter suffix
    HWND box = FindWindowW(u"VexloMsgBox", nullptr);
    keptByEnter = box && IsWindowVisible(box) && a.Extract(Record(u"Hosts").GetText(), 1, 1, 0) == std::u16string(u"Depot");
    if (box) {
      vxtest::SaveWithPopup(app.Window()->Handle(), box, ShotDir() + "/config-delete-question.png");
      RECT r{};
      GetClientRect(box, &r);
      vx::uitest::Tap(box, r.right / 4, r.bottom - 16);  // "Yes", the left one of two
    }
    // A box of another kind still waiting is ended unanswered.
    return box == nullptr;
  });
  TapTitle(Dialog(), true);
  vx::uitest::OnUnansweredMessageBox(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(keptByEnter);
  const auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Delete this server entry?");
  EXPECT_EQ(boxes[0].answer, IDYES);
  EXPECT_EQ(std::u16string(a.Extract(Record(u"Hosts").GetText(), 1, 1, 0)), u"");
  EXPECT_TRUE(Dialog().Current()->children.empty());
}

// The window closed (the desktop's close button) while the delete question
// waits: no exit question goes over it, the question keeps its own answer,
// either way, and the program stays open.
TEST_F(ConfigDialog, ACloseWhileTheDeleteQuestionWaitsLeavesItToItsOwnTap) {
  ASSERT_TRUE(Open());
  Play("open Server Connections\nanswer yes\nadd\nedit Server Name = Depot\nback\nopen Depot\n");
  CmDynArray& a = CmDynArray::Shared();
  for (const bool yes : {false, true}) {
    ASSERT_EQ(std::u16string(Dialog().Current()->translated.GetText()), u"Depot");
    std::vector<std::u16string> asked;
    vx::uitest::OnUnansweredMessageBox([&](const vx::uitest::MessageBoxSeen& seen) {
      asked.push_back(seen.text);
      HWND box = FindWindowW(u"VexloMsgBox", nullptr);
      if (!box) return true;
      const bool deleteQuestion = seen.text == u"Delete this server entry?";
      if (deleteQuestion) {
        PostMessageW(app.Window()->Handle(), WM_CLOSE, 0, 0);
        vx::uitest::RunUntilIdle();
      }
      // Yes is the left one of two; any other question is told No.
      RECT r{};
      GetClientRect(box, &r);
      vx::uitest::Tap(box, deleteQuestion && yes ? r.right / 4 : r.right * 3 / 4, r.bottom - 16);
      return false;
    });
    TapTitle(Dialog(), true);
    vx::uitest::OnUnansweredMessageBox(nullptr);
    EXPECT_EQ(asked, std::vector<std::u16string>{u"Delete this server entry?"}) << yes;
    const auto boxes = vx::uitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << yes;
    EXPECT_EQ(boxes[0].answer, yes ? IDYES : IDNO);
    EXPECT_EQ(std::u16string(a.Extract(Record(u"Hosts").GetText(), 1, 1, 0)), yes ? u"" : u"Depot");
    ASSERT_TRUE(Dialog().IsOpen());
    EXPECT_TRUE(IsWindow(app.Window()->Handle()));
    EXPECT_EQ(std::u16string(Dialog().Current()->translated.GetText()), yes ? u"Server Connections" : u"Depot");
  }
}

// A refused value: the editor steps aside for the box that says why and comes
// back with the focus in its edit box and the input panel up, so that the
// correction can be typed on a device without keys.
TEST_F(ConfigDialog, TheEditorStepsAsideForARefusalAndComesBackWithItsPanel) {
  ASSERT_TRUE(Open());
  Play("open Device Settings\n");
  const CuiPropItem* row = FindRow(Dialog(), u"Maximum Picture Width");
  ASSERT_NE(row, nullptr);
  HWND editor = nullptr;
  int boxes = 0;
  bool hiddenUnderBox = false, shownAgain = false, panelBack = false, focused = false;
  CuiDialogFrame::SetShownHook([&](HWND window, const char* name) {
    if (std::string(name) == "msgbox") {
      ++boxes;
      hiddenUnderBox = editor && !IsWindowVisible(editor);
      vxtest::SaveWithPopup(app.Window()->Handle(), window, ShotDir() + "/config-refused-value.png");
      RECT r{};
      GetClientRect(window, &r);
      vx::uitest::Tap(window, r.right / 2, r.bottom - 16);  // its one button, OK
      return;
    }
    if (std::string(name) != "value") return;
    editor = window;
    vx::uitest::KeyPress(VK_DELETE);
    vx::uitest::Type(u"12a");
    vx::uitest::KeyPress(VK_RETURN);
    vx::uitest::RunUntilIdle();
    shownAgain = IsWindowVisible(editor);
    panelBack = g_apiSip.IsShown();
    HWND focus = GetFocus();
    focused = focus && IsChild(editor, focus);
    // The correction, typed over the refused text.
    vx::uitest::Type(u"\x01" u"640");
    vx::uitest::KeyPress(VK_RETURN);
  });
  TapRow(Dialog(), *row);
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(hiddenUnderBox);
  EXPECT_TRUE(shownAgain);
  EXPECT_TRUE(panelBack);
  EXPECT_TRUE(focused);
  EXPECT_FALSE(g_apiSip.IsShown()) << "the panel goes with the editor";
  EXPECT_EQ(Group(Record(u"EnvProps"), 16), u"640");
}

// The window closed (the desktop's close button) while the password prompt
// waits: no exit question goes over it, the prompt keeps the keys, and the
// password typed opens the dialog.
TEST_F(ConfigDialog, ACloseWhileThePasswordPromptWaitsLeavesItToItsAnswer) {
  CstrBuf env;
  env.SetField(16, u"800");
  env.SetField(27, u"436667");  // "Cfg"
  app.Database().WriteObject(kObjSysFile, u"EnvProps", env.GetText(), nullptr, nullptr, nullptr, nullptr);
  std::vector<std::u16string> asked;
  vx::uitest::OnUnansweredMessageBox([&](const vx::uitest::MessageBoxSeen& seen) {
    asked.push_back(seen.text);
    HWND box = FindWindowW(u"VexloMsgBox", nullptr);
    if (!box) return true;
    RECT r{};
    GetClientRect(box, &r);
    vx::uitest::Tap(box, r.right * 3 / 4, r.bottom - 16);  // No
    return false;
  });
  bool prompted = false;
  CuiDialogFrame::SetShownHook([&](HWND window, const char* name) {
    if (std::string(name) != "password") return;
    prompted = true;
    PostMessageW(app.Window()->Handle(), WM_CLOSE, 0, 0);
    vx::uitest::RunUntilIdle();
    HWND focus = GetFocus();
    if (!focus || !IsChild(window, focus)) {
      ADD_FAILURE() << "the prompt lost the keys";
      PostMessageW(window, WM_CLOSE, 0, 0);  // ends the prompt, so that the test ends
      return;
    }
    vx::uitest::Type(u"Cfg");
    vx::uitest::KeyPress(VK_RETURN);
  });
  const bool opened = Open();
  CuiDialogFrame::SetShownHook(nullptr);
  vx::uitest::OnUnansweredMessageBox(nullptr);
  EXPECT_TRUE(prompted);
  EXPECT_TRUE(asked.empty()) << Utf16ToUtf8(asked.empty() ? u"" : asked[0]);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(Dialog().IsOpen());
}

}  // namespace
