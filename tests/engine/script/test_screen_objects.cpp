// The script objects of the client's screen: Chart (nothing implemented),
// Printer (accepts and discards), SIP (requests and the client's replies),
// MenuStrip (its commands) and Screen (graphic commands and terminal
// sequences), byte for byte against records laid out by hand.
#include <gtest/gtest.h>

#include "ClientDouble.h"
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaChart.h"
#include "engine/script/classes/CvbaMenuStrip.h"
#include "engine/script/classes/CvbaPrinter.h"
#include "engine/script/classes/CvbaSIP.h"
#include "engine/script/classes/CvbaUI.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;
using vxtest::Written;

namespace {

// Same byte as the \x1b written inside the Seq strings below; the two spellings mix freely in the
// expected sequences.
constexpr BYTE kEsc = 27;
// Copies up to the terminating NUL, which is left out. A sequence with a zero byte in it would be
// cut short, so such bytes have to be laid out with ExpectBytes or a Bytes list instead.
Bytes Seq(const char* s) { return Bytes(s, s + std::strlen(s)); }

// ---- Chart ------------------------------------------------------------------------------

TEST_F(ClientObjects, ChartIsCreatedButEveryOtherMemberIsNotImplemented) {
  // The number matches the one passed to Creatable below, and the object is also offered under the
  // name "=", which is what lets New Chart in the scripts succeed.
  auto proto = Make<CvbaChart>(0x04);
  Offer(u"=", proto.Get());
  Offer(u"^Chart.Init", nullptr);
  Creatable(0x04);
  // Both directions of each property are listed, since a read and a write reach the object as
  // different kinds of call and either could be answered on its own.
  const char* statements[] = {
      "c.BackColor = 1", "x = c.BackColor", "c.ForeColor = 1", "x = c.ForeColor", "c.Header = \"h\"",
      "x = c.Header", "c.Height = 1", "x = c.Height", "c.SeriesColor(1) = 2", "x = c.SeriesColor(1)",
      "c.SeriesLabel(1) = \"a\"", "x = c.SeriesLabel(1)", "c.ThreeD = True", "x = c.ThreeD", "c.Type = 2",
      "x = c.Type", "c.Width = 1", "x = c.Width", "c.AxesLabel(\"x\") = \"a\"", "x = c.AxesLabel(\"x\")",
      "x = c.Image", "c.AddDataPoint 1, 1, 2, 3", "c.HeaderFont \"Arial\", 8", "c.LegendFont",
      "c.AxesFont \"x\"", "c.AxesTitleFont \"x\", \"Arial\", 9"};
  for (const char* s : statements) {
    // Each statement gets a script of its own because the first error ends the run. The result is
    // set to "made" beforehand, so a statement that wrongly passes shows up as "=made" instead of
    // an error text, and a failure to create the chart can be told from the message printed with
    // the check.
    std::string r = Run(std::string("Function Run()\n  Dim c, x\n  Set c = New Chart\n"
                                    "  Run = \"made\"\n  ") +
                        s + "\nEnd Function\n");
    // rfind with position 0 is a starts-with test: only the error number at the front has to
    // match, and the wording after it is free.
    EXPECT_EQ(r.rfind("error Run-time error 445", 0), 0u) << s << " -> " << r;
  }
  // Creating it alone succeeds.
  EXPECT_EQ(Run("Function Run()\n  Dim c\n  Set c = New Chart\n  Run = 1\n"
                "End Function\n"),
            "=1");
  // The same refusal seen without the script engine: a direct Invoke returns E_NOTIMPL, which the
  // engine reports to a script as run-time error 445.
  DISPPARAMS none{};
  EXPECT_EQ(proto->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
}

// ---- Printer ----------------------------------------------------------------------------

TEST_F(ClientObjects, PrinterAcceptsAJobAndSendsNothing) {
  auto printer = Make<CvbaPrinter>(0x0F);
  Offer(u"-Printer.", printer.Get());
  // The two GetName calls stand between brackets so that an empty answer is visible: "[]" means
  // that both indexes gave an empty text and neither raised an error.
  EXPECT_EQ(Run("Function Run()\n"
                "  Printer.Activate \"LPT1\"\n  Printer.Copies = 2\n  Printer.FontBold = True\n"
                "  Printer.FontItalic = False\n  Printer.FontStrikeThru = False\n  Printer.FontUnderline = True\n"
                "  Printer.FontName = \"Courier\"\n  Printer.FontSize = 10\n  Printer.Orientation = 2\n"
                "  Printer.PageWidth = 80\n  Printer.PrintQuality = 4\n  Printer.Print \"line\"\n"
                "  Printer.NewPage\n  Printer.PrintRaw \"raw\"\n  Printer.EndDoc\n"
                "  Run = \"[\" & Printer.GetName(0) & Printer.GetName(7) & \"]\"\n"
                "End Function\n"),
            "=[]");
  EXPECT_TRUE(client->sent.empty());
  EXPECT_TRUE(env->Errors().empty());
  // An object without a text value is no printable data.
  EXPECT_EQ(Run("Function Run()\n  Printer.PrintRaw Printer\n  Run = 1\nEnd Function\n").rfind("error", 0), 0u);
  // A byte array is accepted as raw data, unlike the object above. The variant owns the array once
  // parray is set, so VariantClear frees both.
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = ByteArray({1, 2, 3});
  EXPECT_EQ(printer->PrintRaw(&bytes), S_OK);
  VariantClear(&bytes);
}

// ---- SIP --------------------------------------------------------------------------------

TEST_F(ClientObjects, SipRequestsAreSentAsRecordsOnTheScreenChannel) {
  auto sip = Make<CvbaSIP>(0x1A);
  Offer(u"-SIP.", sip.Get());
  // Show is given 257 to pin down how a number wider than the field is sent: the record below
  // carries the single byte 1. The three results are joined as text, hence "TrueTrueTrue".
  EXPECT_EQ(Run("Function Run()\n  Run = SIP.Mode(8) & SIP.Show(257) & SIP.SetType(\"Qwerty\")\nEnd Function\n"),
            "=TrueTrueTrue");
  // One packet per call, in call order. The leading byte is the request code and the argument
  // follows in its own width: a 32-bit number for Mode, one byte for Show, a text for SetType.
  const std::vector<Bytes> expected = {Packet(ExpectBytes().u8(110).i32(8).b), Packet(ExpectBytes().u8(111).u8(1).b),
                                       Packet(ExpectBytes().u8(112).text("Qwerty").b)};
  EXPECT_EQ(client->On(0), expected);
}

TEST_F(ClientObjects, SipQueriesTakeTheClientsReplyOnlyWhenItAnswersTheRequest) {
  auto sip = Make<CvbaSIP>(0x1A);
  Offer(u"-SIP.", sip.Get());
  // Plays the client's side. The request code sits at offset 3 of the packet, behind what Packet
  // puts in front, so shorter packets are passed over before b[3] is read. Requests go out on
  // channel 0 and replies come back on channel 6. Both replies start with 113, the code of
  // GetTypes, so the second one does not match the GetCurrentType request it follows.
  client->answer = [&](LONG channel, const Bytes& b) {
    if (channel != 0 || b.size() < 4) return;
    if (b[3] == CvbaSIP::kGetTypes) Reply(6, ExpectBytes().u8(113).text("Keyboard\x01Letters").b);
    if (b[3] == CvbaSIP::kGetCurrentType) Reply(6, ExpectBytes().u8(113).text("wrong request").b);
  };
  EXPECT_EQ(Run("Function Run()\n  Run = SIP.GetTypes\nEnd Function\n"), "=Keyboard\x01Letters");
  EXPECT_EQ(client->On(0).back(), Packet({113}));
  // A reply that answers another request fails the query.
  EXPECT_EQ(Run("Function Run()\n  Run = SIP.GetCurrentType\nEnd Function\n").rfind("error", 0), 0u);
  // Called directly to see the code behind the script error. The out parameter has to read as an
  // empty text even on failure, so a caller can use and free it without looking at the result
  // first.
  BSTR text = nullptr;
  EXPECT_EQ(sip->GetCurrentType(&text), E_FAIL);
  EXPECT_EQ(N(text), "");
  SysFreeString(text);
}

TEST_F(ClientObjects, SipQueryWithoutAnswerFailsAfterItsWait) {
  auto sip = Make<CvbaSIP>(0x1A);
  linktest::ClockTicker ticker;
  // No answer is installed on the client here, so the query can end only by its timeout. The check
  // is a lower bound: giving up early fails the test, while a slow machine does not.
  const uint64_t start = vx::ClockNow();
  BSTR text = nullptr;
  EXPECT_EQ(sip->GetTypes(&text), E_FAIL);
  EXPECT_GE(vx::ClockNow() - start, CvbaSIP::kReplyTimeoutMs);
  EXPECT_EQ(N(text), "");
  SysFreeString(text);
}

TEST_F(ClientObjects, SipDoesNothingForATerminal) {
  auto sip = Make<CvbaSIP>(0x1A);
  env->m_nClientKind = kClientTerminal;
  // Starts as true so that the false checked below must have been written by Show.
  VARIANT_BOOL shown = VARIANT_TRUE;
  EXPECT_EQ(sip->Show(1, &shown), S_OK);
  EXPECT_EQ(shown, VARIANT_FALSE);
  BSTR text = nullptr;
  // A terminal gets S_OK here, where a client that stays silent gets E_FAIL: the query is skipped
  // rather than failed, and no request is sent.
  EXPECT_EQ(sip->GetTypes(&text), S_OK);
  SysFreeString(text);
  EXPECT_TRUE(client->sent.empty());
}

// ---- MenuStrip ---------------------------------------------------------------------------

TEST_F(ClientObjects, MenuStripRefreshWritesTheWholeStrip) {
  auto strip = Make<CvbaMenuStrip>(0x25);
  Offer(u"-MenuStrip.", strip.Get());
  // SetItem at index 2 equals the count at that moment, so it appends HELP behind SAVE and quit.
  // Removing quit moves HELP down to index 1, which gives a count of 2 followed by the two names:
  // "=2SAVEHELP".
  EXPECT_EQ(Run("Function Run()\n"
                "  MenuStrip.AppendItem \"SAVE\", \"Save\", \"disk\"\n"
                "  MenuStrip.AppendItem \"quit\", \"Quit\"\n"
                "  MenuStrip.SetItem 2, \"HELP\", \"Help\", \"\"\n"
                "  MenuStrip.RemoveItemByName \"Quit\"\n"
                "  MenuStrip.Show True\n"
                "  MenuStrip.Refresh\n"
                "  Run = MenuStrip.Count & MenuStrip.Item(0) & MenuStrip.Item(1)\n"
                "End Function\n"),
            "=2SAVEHELP");
  // Refresh starts over with the clear record 'i', so the records of the single steps before it
  // are gone. The remaining items follow with their zero-based positions, 0 and 1, and the 'k'
  // record carries the state set by Show.
  const Bytes expected = ExpectBytes()
                             .u8('i')
                             .u8('h').i16(0).text("SAVE").text("Save").text("disk")
                             .u8('h').i16(1).text("HELP").text("Help").text("")
                             .u8('k').u8(1)
                             .b;
  EXPECT_EQ(Written(env->ScreenState().MenuStripOutput()), expected);
  EXPECT_TRUE(env->ScreenState().Pending(kRefreshUpdate));
}

TEST_F(ClientObjects, MenuStripCommandsAsTheyHappen) {
  auto strip = Make<CvbaMenuStrip>(0x25);
  VARIANT a, d, none;
  VariantInit(&none);
  // This is how Automation passes an optional argument that the caller left out; the record must
  // then hold an empty text.
  none.vt = VT_ERROR;
  none.scode = DISP_E_PARAMNOTFOUND;
  SetVarString(&a, u"A");
  SetVarString(&d, u"Alpha");
  EXPECT_EQ(strip->AppendItem(&a, &d, &none), S_OK);
  EXPECT_EQ(strip->SetItem(1, &a, &d, &a), S_OK);  // the count: appends
  // The list now has two items, so index 3 lies past the count and is refused, whereas the index
  // equal to the count was accepted just above.
  EXPECT_EQ(strip->SetItem(3, &a, &d, &a), E_INVALIDARG);
  EXPECT_EQ(strip->RemoveItem(0), S_OK);
  EXPECT_EQ(strip->RemoveItem(5), E_INVALIDARG);
  // AppendItem writes position -1, while SetItem names its index even when it appends. The two
  // refused calls leave no record.
  EXPECT_EQ(Written(env->ScreenState().MenuStripOutput()), ExpectBytes()
                                                 .u8('h').i16(-1).text("A").text("Alpha").text("")
                                                 .u8('h').i16(1).text("A").text("Alpha").text("A")
                                                 .u8('j').i16(0)
                                                 .b);
  // Clear in the same step drops what waited: only the clear remains.
  EXPECT_EQ(strip->Clear(), S_OK);
  EXPECT_EQ(Written(env->ScreenState().MenuStripOutput()), Bytes{'i'});
  // One-based numbering.
  env->m_bOneBasedLists = true;
  // The strip was made before the flag changed, so the numbering base is taken at the time of the
  // call. After Clear this is the only item: index 1 finds it and 0 is out of range.
  EXPECT_EQ(strip->AppendItem(&a, &d, &none), S_OK);
  VARIANT item;
  VariantInit(&item);
  EXPECT_EQ(strip->Item(1, &item), S_OK);
  EXPECT_EQ(N(item.bstrVal), "A");
  VariantClear(&item);
  EXPECT_EQ(strip->Item(0, &item), E_INVALIDARG);
  VariantClear(&item);
  VariantClear(&a);
  VariantClear(&d);
}

TEST_F(ClientObjects, MenuStripOnATerminalKeepsItsListOnly) {
  auto strip = Make<CvbaMenuStrip>(0x25);
  env->m_nClientKind = kClientTerminal;
  VARIANT a;
  SetVarString(&a, u"A");
  EXPECT_EQ(strip->AppendItem(&a, &a, &a), S_OK);
  EXPECT_EQ(strip->Show(VARIANT_TRUE), S_OK);
  EXPECT_EQ(strip->Refresh(), S_OK);
  // The list is still kept for scripts to read, but AppendItem, Show and even an explicit Refresh
  // write no records for this client kind.
  EXPECT_EQ(strip->Items().size(), 1u);
  EXPECT_EQ(env->ScreenState().MenuStripOutput().GetLength(), 0);
  VariantClear(&a);
}

// ---- Screen -------------------------------------------------------------------------------

struct ScreenCase {
  const char* name;
  LONG kind;
  // Placed inside a function body by the test; several statements are separated by line breaks
  // within the string.
  const char* script;  // statements on Screen
  // Compared with the pending screen output before it is sent, so there is no packet header in it.
  // Empty means that the script must write nothing.
  Bytes expected;
};

// Joins the parts with nothing between them, so the expected bytes can mix attribute switches with
// text sequences.
Bytes Terminal(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ClientObjects, ScreenOutputIsEncodedForTheClientKind) {
  // The attribute reset and reverse video. Terminal cases that write anything begin with the
  // reset, because after dropped output the terminal's state cannot be assumed.
  const Bytes off = {kEsc, '[', '0', 'm'}, on = {kEsc, '[', '7', 'm'};
  // Script coordinates are column, row from 0; terminal sequences are row, column from 1, so Print
  // 1, 1 becomes ESC[2;2H. In the box 2, 1, 6, 4 the top edge starts at ESC[2;4H with three
  // dashes, columns 3 to 5, and the sides stand in columns 2 and 6 on rows 2 and 3; the corners
  // stay blank. A line down from row 14 to 1000000 on 16 rows keeps only rows 14 and 15, sent as
  // 15 and 16. Graphic clients get the coordinates unchanged in 16-bit fields.
  const ScreenCase cases[] = {
      {"graphic text and clear", kClientGraphic, "Screen.Print 3, 4, \"AB\", True, True",
       ExpectBytes().u8('E').i16(3).i16(4).text("AB").u8('B').b},
      {"graphic bell clamped", kClientGraphic, "Screen.Bell -1\n  Screen.Bell 300",
       ExpectBytes().u8('A').u8(0).u8('A').u8(255).b},
      {"graphic line and clears", kClientGraphic, "Screen.DrawLine 1, 2, 3, 4\n  Screen.ClearEOL\n  Screen.ClearEOP\n  Screen.Clear",
       ExpectBytes().u8('G').i16(1).i16(2).i16(3).i16(4).u8('B').u8('C').u8('D').b},
      {"graphic reverse writes nothing", kClientGraphic, "Screen.ReverseOn\n  Screen.ReverseOff", {}},
      {"terminal reverse text at home", kClientTerminal, "Screen.Print 0, 0, \"AB\", True",
       Terminal({off, on, Seq("\x1b[1;1HAB")})},
      {"terminal row -1 ends the line", kClientTerminalSocket, "Screen.Print 5, -1, \"x\"",
       Terminal({off, Seq("x\r\n")})},
      {"terminal bell", kClientTerminal, "Screen.Bell 300", Terminal({off, Bytes(255, 7)})},
      {"terminal clear leaves reverse", kClientTerminal, "Screen.Print 1, 1, \"r\", True\n  Screen.Clear",
       Terminal({off, on, Seq("\x1b[2;2Hr"), off, Seq("\x1b[2J\x1b[H")})},
      {"terminal box", kClientTerminal, "Screen.DrawLine 2, 1, 6, 4",
       Terminal({off, Seq("\x1b[2;4H---\x1b[3;3H|\x1b[3;7H|\x1b[4;3H|\x1b[4;7H|\x1b[5;4H---")})},
      {"terminal lines", kClientTerminal, "Screen.DrawLine 1, 1, 1, 2\n  Screen.DrawLine 4, 0, 2, 0",
       Terminal({off, Seq("\x1b[2;2H|\x1b[3;2H|\x1b[1;5H---")})},
      {"voice client: the debugging link only", kClientVoice, "Screen.Print 1, 1, \"hi\"", {}},
      // The screen is 20 x 16 cells: lines are cut to it.
      {"terminal line cut to the screen", kClientTerminal, "Screen.DrawLine 3, 14, 3, 1000000\n  Screen.DrawLine 18, 2, -5, 2",
       Terminal({off, Seq("\x1b[15;4H|\x1b[16;4H|\x1b[3;19H--")})},
      {"terminal box off the screen draws nothing", kClientTerminal, "Screen.DrawLine 30, 20, 1000000, 1000000", {}},
      // Control characters in a text are shown, never obeyed.
      {"terminal text with controls", kClientTerminal,
       "Screen.Print 0, 0, \"A\" & Chr(27) & \"]0;x\" & Chr(7) & Chr(27) & \"[2J\" & ChrW(155) & \"B\"",
       Terminal({off, Seq("\x1b[1;1HA?]0;x??[2J?B")})},
  };
  auto ui = Make<CvbaUI>(0x23);
  Offer(u"-Screen.", ui.Get());
  // Scripts in character cells: coordinates pass unchanged to terminals (and
  // graphic clients, whose scripts work in pixels).
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind and screen size must be in place before the reset calls and the script, since the
    // encoding depends on them.
    env->m_nClientKind = c.kind;
    env->m_nScreenWidth = 20;
    env->m_nScreenHeight = 16;
    env->m_bScriptCells = c.kind != kClientGraphic;
    env->ScreenState().DropScreenOutput();
    env->ScreenState().ScreenSent();
    // Ends a reverse mode left on by an earlier case. On a terminal this may itself write a
    // sequence, which is why the output is dropped a second time before the script runs.
    ui->ReverseOff();
    env->ScreenState().DropScreenOutput();
    client->sent.clear();
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.script + "\n  Run = 1\nEnd Function\n"), "=1");
    EXPECT_EQ(Written(env->ScreenState().ScreenOutput()), c.expected);
    EXPECT_TRUE(env->ScreenState().Pending(kRefreshUpdate));
    // Screen calls only collect output; sending is left to a later update, so nothing may have
    // reached the client yet. The voice client is exempt because its text takes another way out.
    if (c.kind != kClientVoice) {
      EXPECT_TRUE(client->sent.empty());
    }
  }
}

TEST_F(ClientObjects, ScreenCoordinatesInPixelsAreCellsOnATerminal) {
  auto ui = Make<CvbaUI>(0x23);
  env->m_nClientKind = kClientTerminal;
  VARIANT col, row, text;
  // Pixels are divided by the cell size and rounded down: 80 / 8 is column 10, and 45 / 22 is row
  // 2 with one pixel left over. Counted from 1 and with the row first, that is ESC[3;11H.
  SetVarLong(&col, 80);  // 10 columns of 8 pixels
  SetVarLong(&row, 45);  // 2 rows of 22 pixels
  SetVarString(&text, u"x");
  // The last argument asks for sending at once. The scripts above leave it out, and their output
  // stays pending.
  EXPECT_EQ(ui->Print(&col, &row, &text, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE), S_OK);
  // Sent at once: the screen header in front, the pending output empty afterwards.
  ASSERT_EQ(client->On(0).size(), 1u);
  EXPECT_EQ(client->On(0)[0], Packet(Terminal({{kEsc, '[', '0', 'm'}, Seq("\x1b[3;11Hx")})));
  EXPECT_EQ(env->ScreenState().ScreenOutput().GetLength(), 0);
  VariantClear(&text);
}

TEST_F(ClientObjects, ScreenTextAndMenuStripTravelInTheNextUpdate) {
  auto ui = Make<CvbaUI>(0x23);
  auto strip = Make<CvbaMenuStrip>(0x25);
  Offer(u"-Screen.", ui.Get());
  Offer(u"-MenuStrip.", strip.Get());
  env->m_bAppInitialised = env->m_bAppActive = true;
  env->m_nDisplayMode = 1;
  EXPECT_EQ(Run("Function Run()\n  Screen.Print 1, 2, \"one\"\n  Screen.Print 3, 4, \"two\"\n"
                "  MenuStrip.AppendItem \"A\", \"B\"\n  Run = 1\nEnd Function\n"),
            "=1");
  // The script only queued its output; this call sends it.
  env->m_pClient->SendScreen();
  // Everything shares one packet: first the screen texts in the order they were printed, then the
  // menu strip's records, then the closing '2' record. The item's omitted third argument travels
  // as an empty text.
  const Bytes expected = Packet(ExpectBytes()
                                    .u8('E').i16(1).i16(2).text("one")
                                    .u8('E').i16(3).i16(4).text("two")
                                    .u8('h').i16(-1).text("A").text("B").text("")
                                    .u8('2').u8(1).u8(0).i16(0).i16(0)
                                    .b);
  ASSERT_FALSE(client->On(0).empty());
  EXPECT_EQ(client->On(0).back(), expected);
  // Sending must empty both buffers, or the next update would repeat these records.
  EXPECT_EQ(env->ScreenState().ScreenOutput().GetLength(), 0);
  EXPECT_EQ(env->ScreenState().MenuStripOutput().GetLength(), 0);
}

TEST_F(ClientObjects, ScreenRefreshDrawsWhatIsShownWhole) {
  auto ui = Make<CvbaUI>(0x23);
  Offer(u"-Screen.", ui.Get());
  env->m_bAppInitialised = env->m_bAppActive = true;
  struct Case {
    const char* name;
    LONG mode;
    std::function<void()> draw;  // how the shown object draws itself whole
  } cases[] = {
      {"pick list", CmMenu::kDisplayMode,
       [&] {
         // The literal is split after \x01 because a hex escape takes as many hex digits as
         // follow: without the break, \x01B would be read as one character.
         env->m_Menu.Load(u"A\x02One\x01" u"B\x02Two");
         env->m_Menu.Refresh(true, false);
       }},
      {"input box", CmInputBox::kDisplayMode, [&] { env->m_InputBox.Refresh(true); }},
      {"message box", CmMsgBox::kDisplayMode, [&] { env->m_MsgBox.Refresh(true, false); }},
      {"the form", 1,
       [&] {
         // Marking the end record first makes SendScreen write the form's screen with its end,
         // which is the whole drawing that Screen.Refresh is measured against.
         env->ScreenState().MarkEndRecord();
         env->m_pClient->SendScreen();
       }},
  };
  for (LONG kind : {kClientGraphic, kClientTerminal}) {
    env->m_nClientKind = kind;
    env->m_bScriptCells = kind != kClientGraphic;
    for (const Case& c : cases) {
      // Terminals draw lists and boxes on the form screen, which these objects have not.
      if (kind != kClientGraphic && c.mode != 1) continue;
      SCOPED_TRACE(std::string(c.name) + (kind == kClientGraphic ? " graphic" : " terminal"));
      env->m_nDisplayMode = c.mode;
      client->sent.clear();
      c.draw();
      // The reference is recorded from the object's own drawing rather than laid out by hand, so
      // this test proves that Screen.Refresh sends the same packets, not that their bytes are
      // right. The ASSERT keeps two empty lists from passing as equal.
      const std::vector<std::pair<LONG, Bytes>> expected = client->sent;
      ASSERT_FALSE(expected.empty());
      client->sent.clear();
      // Called between the two drawings so that the pending marks checked below stem from
      // Screen.Refresh and not from the reference drawing.
      env->ScreenState().ScreenSent();
      EXPECT_EQ(Run("Function Run()\n  Screen.Refresh\n  Run = 1\nEnd Function\n"), "=1");
      // Compares channels as well as bytes, and the number and order of the packets.
      EXPECT_EQ(client->sent, expected);
      // The form's screen went out whole; a list or box over it asks for the screen's end as well.
      if (c.mode != 1) {
        EXPECT_TRUE(env->ScreenState().Pending(kRefreshEnd));
      }
      EXPECT_TRUE(env->ScreenState().Pending(kRefreshUpdate));
    }
  }
  env->m_nDisplayMode = 1;
}

}  // namespace
