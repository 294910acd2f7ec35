// The screen model's stream records: the control definitions of a 100-prompt
// form, and the property updates of 100 changed values, each beside writing
// the same bytes with the record buffer alone (the floor any writer has); word
// wrap of a long word and padding to a wide field.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/gdi/CapiFontCache.h"
#include "engine/screens/CmPrompt.h"
#include "engine/screens/CmPromptListBox.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmWrapLayout.h"
#include "tests/engine/screens/ScreenTestHost.h"

namespace {

// Times how prompts turn their state into stream bytes, both as full definitions and as property
// updates, and sets this against writing identical bytes straight into a CbyteBuf. Form supplies
// 100 prepared text boxes together with the texts the hand writers need, and CheckOnce aborts the
// run if the two outputs differ. Updates exist only after a change, so Change runs before each
// serializing pass that writes them. Further benchmarks load and write a 10,000-row list box,
// scroll it on a terminal, wrap one long word and pad a text.
constexpr int kPrompts = 100;

// host is declared first, so the prompts made with it are destroyed before it.
struct Form {
  screentest::TestHost host;
  std::vector<std::unique_ptr<CmPrompt>> prompts;
  std::vector<std::u16string> captions, values;

  Form() {
    host.current = -1;
    for (int i = 0; i < kPrompts; ++i) {
      // Captions repeat after 26 prompts and values after 10: i = 27 gives "Item B" and "A-717".
      captions.push_back(u"Item " + std::u16string(1, u'A' + i % 26));
      values.push_back(u"A-" + std::u16string(1, u'0' + i % 10) + u"17");
      auto p = screentest::Make(vxTextBox, host);
      p->SetPromptNumber(i + 1);
      // Two parts split by 0x0002, the second being the last digit of the prompt number: prompt 13
      // gets 3, prompt 10 gets 0.
      const std::u16string record = u"Item\u0002" + std::u16string(1, u'0' + (i + 1) % 10);
      CdynBuf cursor(record.c_str(), 2);
      p->LoadFieldRef(cursor);
      CmPropValue v;
      v.SetString(captions.back().c_str());
      p->SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      CmAppearance& f = p->FieldBlock();
      // Fields are 18 high at a pitch of 20, and start at 70 to clear the label, which is 60 wide.
      f.left = 70, f.top = 20 * i, f.width = 100, f.height = 18, f.backColor1 = 0xFFFFFF;
      p->LabelBlock().top = 20 * i;
      p->LabelBlock().width = 60;
      // The host's stored value starts out equal to the text kept in values, which is why Change
      // must clear it first.
      host.fields[p->GetFieldNumber()].value = values.back();
      p->ResetLayout();
      prompts.push_back(std::move(p));
    }
  }
};

// Writes an appearance in the exact order and widths the prompts use: nine bytes, a bool, six
// shorts, three colours. Moving or resizing one of these makes CheckOnce abort.
void Block(CbyteBuf& b, const CmAppearance& a) {
  b.WriteByte(a.align), b.WriteByte(a.anchor), b.WriteByte(a.autosize), b.WriteByte(a.borderStyle);
  b.WriteByte(a.dropShadow), b.WriteByte(a.backFill), b.WriteByte(a.theme), b.WriteByte(a.fontSize);
  b.WriteByte(a.fontStyle), b.WriteBool(a.multiline), b.WriteShort(a.left), b.WriteShort(a.top);
  b.WriteShort(a.width), b.WriteShort(a.height), b.WriteShort(a.anchorRight), b.WriteShort(a.anchorBottom);
  b.WriteColor(a.backColor1), b.WriteColor(a.backColor2), b.WriteColor(a.foreColor);
}

// The same definitions by hand: what the prompts write, without them.
void DefinitionsByHand(Form& form, CbyteBuf& b) {
  for (int i = 0; i < kPrompts; ++i) {
    CmPrompt& p = *form.prompts[static_cast<size_t>(i)];
    // Page, visibility and the appearance blocks are read from the live prompt, while the literal
    // zeros and flags hold only for prompts set up as Form does it. Giving those prompts more
    // properties means changing this writer too.
    b.WriteByte(1), b.WriteShort(i + 1), b.WriteByte(p.GetPage()), b.WriteLong(0), b.WriteBool(p.IsVisible());
    b.WriteShort(0);
    Block(b, p.LabelBlock());
    b.WriteString(form.captions[static_cast<size_t>(i)].c_str());
    Block(b, p.FieldBlock());
    b.WriteBool(false);
    b.WriteByte(0), b.WriteByte(0), b.WriteString(form.values[static_cast<size_t>(i)].c_str());
    b.WriteShort(0), b.WriteShort(0), b.WriteShort(0), b.WriteShort(0);
  }
}

// Each prompt yields three records, 300 in all: its value, marked 31 and written as a string, then
// the selection start and end, each marked 19 and written as a long of 0.
void UpdatesByHand(Form& form, CbyteBuf& b) {
  for (int i = 0; i < kPrompts; ++i) {
    b.WriteByte('1'), b.WriteShort(i + 1), b.WriteByte(PROP_CTL_VALUE), b.WriteByte(0), b.WriteShort(0);
    b.WriteByte(31), b.WriteString(form.values[static_cast<size_t>(i)].c_str());
    // Setting a value also queues both selection positions, so they follow each value here.
    for (int id : {PROP_TEXT_SELSTART, PROP_TEXT_SELEND}) {
      b.WriteByte('1'), b.WriteShort(i + 1), b.WriteByte(id), b.WriteByte(0), b.WriteShort(0);
      b.WriteByte(19), b.WriteLong(0);
    }
  }
}

void Change(Form& form) {
  for (int i = 0; i < kPrompts; ++i) {
    // Emptying the stored value first makes SetValue see a real change on each pass, although the
    // text is the same as last time.
    form.host.fields[form.prompts[static_cast<size_t>(i)]->GetFieldNumber()].value.clear();
    form.prompts[static_cast<size_t>(i)]->SetValue(form.values[static_cast<size_t>(i)].c_str(), false);
  }
}

bool Same(CbyteBuf& a, CbyteBuf& b) {
  // The lengths are compared first, so std::equal cannot read past the end of the shorter buffer.
  return a.GetLength() == b.GetLength() && std::equal(a.GetBuffer(), a.GetBuffer() + a.GetLength(), b.GetBuffer());
}

// The static flag limits the check to the first Form that reaches it in the process; later calls
// return at once. It runs ahead of the timed loops.
void CheckOnce(Form& form) {
  static bool checked = false;
  if (checked) return;
  checked = true;
  CbyteBuf a, b;
  for (auto& p : form.prompts) p->Serialize(a, true);
  DefinitionsByHand(form, b);
  if (!Same(a, b)) {
    // Finds the first differing offset. If one output is a prefix of the other, the scan stops at
    // the shorter length: 10 and 12 bytes report 10 of 10/12.
    LONG i = 0;
    while (i < a.GetLength() && i < b.GetLength() && a.GetBuffer()[i] == b.GetBuffer()[i]) ++i;
    std::fprintf(stderr, "definitions differ from the hand-written bytes at %d of %d/%d\n", static_cast<int>(i),
                 static_cast<int>(a.GetLength()), static_cast<int>(b.GetLength()));
    std::abort();
  }
  a.Empty(), b.Empty();
  Change(form);
  for (auto& p : form.prompts) p->Serialize(a, false);
  UpdatesByHand(form, b);
  // The comma operator keeps the abort under the if together with the message.
  if (!Same(a, b)) std::fprintf(stderr, "updates differ from the hand-written bytes\n"), std::abort();
}

void BM_Definitions(benchmark::State& state) {
  Form form;
  CheckOnce(form);
  CbyteBuf out;
  for (auto _ : state) {
    // Emptying on each pass keeps one pass in the buffer, so the bytes counter is the size of a
    // single set of definitions.
    out.Empty();
    for (auto& p : form.prompts) {
      p->Serialize(out, true);
      // Form's constructor ends with the same call, so each pass starts from a reset layout. Its
      // cost is part of the timing.
      p->ResetLayout();
    }
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

void BM_DefinitionsByteBufAlone(benchmark::State& state) {
  Form form;
  CbyteBuf out;
  for (auto _ : state) {
    out.Empty();
    DefinitionsByHand(form, out);
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

// Timed: the 100 values changing (queued) and their updates written.
void BM_Updates(benchmark::State& state) {
  Form form;
  CheckOnce(form);
  CbyteBuf out;
  for (auto _ : state) {
    out.Empty();
    Change(form);
    for (auto& p : form.prompts) p->Serialize(out, false);
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

// Timed: only the writing of the queued updates.
void BM_UpdatesWriteOnly(benchmark::State& state) {
  Form form;
  CbyteBuf out;
  for (auto _ : state) {
    // Pausing and resuming cost some time in each iteration, so small differences from BM_Updates
    // mean little.
    state.PauseTiming();
    out.Empty();
    Change(form);
    state.ResumeTiming();
    for (auto& p : form.prompts) p->Serialize(out, false);
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

void BM_UpdatesByteBufAlone(benchmark::State& state) {
  Form form;
  CbyteBuf out;
  for (auto _ : state) {
    out.Empty();
    UpdatesByHand(form, out);
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

// ---- A list of 10,000 rows of 5 columns ----

constexpr int kRows = 10000;

std::u16string ListText() {
  std::u16string text;
  for (int r = 0; r < kRows; ++r) {
    // Separators go between rows only; a trailing one would end the text with an empty row.
    if (r) text += u'\u0001';
    const std::u16string n = Utf8ToUtf16(std::to_string(r));
    text += u"K" + n + u"\u0002Item " + n + u"\u0002" + n + u"\u0002EA\u0002Aisle 4\u0002Ok";
  }
  return text;
}

// Timed: the rows loaded into a list box and its definition written.
void BM_ListLoadAndDefinition(benchmark::State& state) {
  screentest::TestHost host;
  const std::u16string text = ListText();
  CbyteBuf out;
  for (auto _ : state) {
    // A new list box for each pass, so rows never pile up; its creation and destruction are timed
    // as well.
    std::unique_ptr<CmPrompt> p(CreatePrompt(vxListBox, &host));
    CmPropValue v;
    v.SetString(text.c_str());
    p->SetProperty(PROP_LIST_DATA, 0, 0, v);
    out.Empty();
    p->Serialize(out, true);
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

// The same column-and-row block written with the record buffer alone, from
// rows already split.
void BM_ListBlockByteBufAlone(benchmark::State& state) {
  std::vector<std::u16string> rows;
  for (int r = 0; r < kRows; ++r) {
    const std::u16string n = Utf8ToUtf16(std::to_string(r));
    // Leaves out the leading key that ListText puts in each row.
    rows.push_back(u"Item " + n + u"\u0002" + n + u"\u0002EA\u0002Aisle 4\u0002Ok");
  }
  CbyteBuf out;
  for (auto _ : state) {
    out.Empty();
    out.WriteByte(5);
    for (int c = 0; c < 5; ++c) out.WriteString(u"\u00030\u0003-1\u00031\u00030\u00030\u0003\u00030\u00031\u00031\u00031\u00030\u00030\u00031\u000316\u000316\u00032\u00032\u00032\u00032\u00030\u00030");
    // The row count is written as a short, so kRows must not outgrow 16 bits; 10,000 fits.
    out.WriteShort(kRows);
    for (const auto& r : rows) out.WriteString(r.c_str());
    benchmark::DoNotOptimize(out.GetBuffer());
  }
  state.counters["bytes"] = out.GetLength();
}

// On a terminal: End, then Home, over the 10,000 rows of a list box 12 lines
// high, as the keys reach it; each row down moves the top row as the lines fit.
void BM_TerminalListEndAndHome(benchmark::State& state) {
  screentest::TestHost host;
  host.clientKind = 2;
  std::unique_ptr<CmPrompt> p(CreatePrompt(vxListBox, &host));
  p->FieldBlock().width = 40;
  p->FieldBlock().height = 12;
  // Follows the change of width and height, so that it works with the new size.
  p->ApplyFieldAnchors();
  CmPropValue v;
  const std::u16string text = ListText();
  v.SetString(text.c_str());
  p->SetProperty(PROP_LIST_DATA, 0, 0, v);
  CbyteBuf out;
  for (auto _ : state) {
    // End and Home together bring the list back to its first row, so each iteration starts from
    // the same position.
    for (LONG key : {0x10023, 0x10024}) {
      p->PreTranslateKey(key, false, 0);
      out.Empty();
      CmTermWriter writer(&host, &out);
      p->DrawText(writer, false);
    }
    benchmark::DoNotOptimize(out.GetBuffer());
  }
}

}  // namespace

// Word wrap of a text without blanks, in pixels of a font: every character
// extends the one long word, which grows to the width and breaks.
void BM_WrapLongWord(benchmark::State& state) {
  const std::u16string text(static_cast<size_t>(state.range(0)), u'W');
  HFONT font = CapiFontCache::Shared().GetFont(u"Microsoft Sans Serif", 0, 10, 0, nullptr, nullptr);
  for (auto _ : state) {
    CmWrapLayout layout;
    // The second benchmark argument only switches this flag, so the two registered runs wrap the
    // same 4,000 characters both ways.
    layout.Layout(text.c_str(), font, state.range(1) != 0, RECT{0, 0, 200, 400});
    benchmark::DoNotOptimize(layout.GetLineCount());
  }
}

// A text padded to a wide field of character cells (the fixed-width helpers of scripts).
void BM_PadToWidth(benchmark::State& state) {
  CmTextLayout layout;
  layout.SetText(u"A-017");
  CstrBuf out;
  for (auto _ : state) {
    layout.PadToWidth(out, 0, static_cast<int>(state.range(0)), CmTextLayout::kAlignLeft, u' ');
    benchmark::DoNotOptimize(out.GetLength());
  }
}

BENCHMARK(BM_WrapLongWord)->Args({4000, 0})->Args({4000, 1})->Unit(benchmark::kMillisecond);
// 4 << 20 is 4,194,304, or 64 times 65,536, so padding that is linear in the width should take
// about 64 times as long.
BENCHMARK(BM_PadToWidth)->Arg(65536)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLoadAndDefinition)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBlockByteBufAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TerminalListEndAndHome)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Definitions);
BENCHMARK(BM_DefinitionsByteBufAlone);
BENCHMARK(BM_Updates);
BENCHMARK(BM_UpdatesWriteOnly);
BENCHMARK(BM_UpdatesByteBufAlone);
BENCHMARK_MAIN();
