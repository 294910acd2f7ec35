/*
 * Measures text in terminal cells and fits, pads or breaks it. SetText must come first: it stores
 * the text, has Analyse give every UTF-16 unit its attribute bits, and has BreakLines fill in
 * positions for one unbroken line. The measuring and clipping methods then walk the units by those
 * bits: a unit without kCharStop belongs to the character before it and adds no cells. FormatRuns
 * runs BreakLines again for its own width, which replaces the stored positions.
 */
#include "engine/screens/CmTextLayout.h"

#include <algorithm>
#include <iterator>

#include "common/gdi/CapiFontCache.h"

namespace {

struct Interval {
  char32_t first;
  char32_t last;
};

// Non-spacing, enclosing and format characters (general categories Mn, Me
// and Cf, with the Hangul medial vowels and the zero width space): they take
// no cell. Sorted and disjoint, Unicode 5.0.
constexpr Interval kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0486},   {0x0488, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0600, 0x0603},   {0x0610, 0x0615},
    {0x064B, 0x065E},   {0x0670, 0x0670},   {0x06D6, 0x06E4},   {0x06E7, 0x06E8},   {0x06EA, 0x06ED},
    {0x070F, 0x070F},   {0x0711, 0x0711},   {0x0730, 0x074A},   {0x07A6, 0x07B0},   {0x07EB, 0x07F3},
    {0x0901, 0x0902},   {0x093C, 0x093C},   {0x0941, 0x0948},   {0x094D, 0x094D},   {0x0951, 0x0954},
    {0x0962, 0x0963},   {0x0981, 0x0981},   {0x09BC, 0x09BC},   {0x09C1, 0x09C4},   {0x09CD, 0x09CD},
    {0x09E2, 0x09E3},   {0x0A01, 0x0A02},   {0x0A3C, 0x0A3C},   {0x0A41, 0x0A42},   {0x0A47, 0x0A48},
    {0x0A4B, 0x0A4D},   {0x0A70, 0x0A71},   {0x0A81, 0x0A82},   {0x0ABC, 0x0ABC},   {0x0AC1, 0x0AC5},
    {0x0AC7, 0x0AC8},   {0x0ACD, 0x0ACD},   {0x0AE2, 0x0AE3},   {0x0B01, 0x0B01},   {0x0B3C, 0x0B3C},
    {0x0B3F, 0x0B3F},   {0x0B41, 0x0B43},   {0x0B4D, 0x0B4D},   {0x0B56, 0x0B56},   {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0},   {0x0BCD, 0x0BCD},   {0x0C3E, 0x0C40},   {0x0C46, 0x0C48},   {0x0C4A, 0x0C4D},
    {0x0C55, 0x0C56},   {0x0CBC, 0x0CBC},   {0x0CBF, 0x0CBF},   {0x0CC6, 0x0CC6},   {0x0CCC, 0x0CCD},
    {0x0CE2, 0x0CE3},   {0x0D41, 0x0D43},   {0x0D4D, 0x0D4D},   {0x0DCA, 0x0DCA},   {0x0DD2, 0x0DD4},
    {0x0DD6, 0x0DD6},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},   {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EB9},   {0x0EBB, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},   {0x0F35, 0x0F35},
    {0x0F37, 0x0F37},   {0x0F39, 0x0F39},   {0x0F71, 0x0F7E},   {0x0F80, 0x0F84},   {0x0F86, 0x0F87},
    {0x0F90, 0x0F97},   {0x0F99, 0x0FBC},   {0x0FC6, 0x0FC6},   {0x102D, 0x1030},   {0x1032, 0x1032},
    {0x1036, 0x1037},   {0x1039, 0x1039},   {0x1058, 0x1059},   {0x1160, 0x11FF},   {0x135F, 0x135F},
    {0x1712, 0x1714},   {0x1732, 0x1734},   {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17B5},
    {0x17B7, 0x17BD},   {0x17C6, 0x17C6},   {0x17C9, 0x17D3},   {0x17DD, 0x17DD},   {0x180B, 0x180D},
    {0x18A9, 0x18A9},   {0x1920, 0x1922},   {0x1927, 0x1928},   {0x1932, 0x1932},   {0x1939, 0x193B},
    {0x1A17, 0x1A18},   {0x1B00, 0x1B03},   {0x1B34, 0x1B34},   {0x1B36, 0x1B3A},   {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42},   {0x1B6B, 0x1B73},   {0x1DC0, 0x1DCA},   {0x1DFE, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2063},   {0x206A, 0x206F},   {0x20D0, 0x20EF},   {0x302A, 0x302F},
    {0x3099, 0x309A},   {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA825, 0xA826},   {0xFB1E, 0xFB1E},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE23},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x1D167, 0x1D169},
    {0x1D173, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// The search finds the first interval that starts after c, so only the one before it can hold c.
// For 0x0301 that is 0x0300 to 0x036F, a hit; for 0x0487 it is 0x0483 to 0x0486, a miss. The table
// must stay sorted and disjoint for this.
bool IsZeroWidth(char32_t c) {
  if (c < kZeroWidth[0].first || c > std::end(kZeroWidth)[-1].last) return false;
  const Interval* it = std::upper_bound(std::begin(kZeroWidth), std::end(kZeroWidth), c,
                                        [](char32_t v, const Interval& i) { return v < i.first; });
  return it != std::begin(kZeroWidth) && c <= it[-1].last;
}

bool IsHighSurrogate(WCHAR u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
// without its partner is returned as it stands, so callers can tell by a value above 0xFFFF that
// two units were used.
char32_t CodePointAt(const std::u16string& s, size_t i) {
  WCHAR u = s[i];
  if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]))
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  return u;
}

// U+3000 is the ideographic space: a break opportunity like a blank, but two cells wide by
// CharWidth.
bool IsSpace(WCHAR u) { return u == 0x20 || u == 0x09 || u == 0x3000; }

// Lines of ideographs may break between any two characters.
bool BreaksAround(char32_t c) { return CmTextLayout::CharWidth(c) == 2; }

}  // namespace

CmTextLayout::CmTextLayout() {
  // The font is only recorded for GetFont; cell counts come from CharWidth and do not depend on
  // it.
  SetFont(CapiFontCache::Shared().GetFont(u"Courier New", 0, 10, 0, nullptr, nullptr), 0);
}

CmTextLayout::~CmTextLayout() = default;

int CmTextLayout::CharWidth(char32_t c) {
  if (c == 0 || c < 32 || (c >= 0x7F && c < 0xA0)) return 0;
  // This must come before the wide ranges, because marks such as U+3099 lie inside 0x2E80 to
  // 0xA4CF and would otherwise count as two cells.
  if (c >= 0x300 && IsZeroWidth(c)) return 0;
  if (c < 0x1100) return 1;
  const bool wide = (c <= 0x115F) || c == 0x2329 || c == 0x232A || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19) ||
                    (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                    (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

int CmTextLayout::StringWidth(const WCHAR* text) {
  if (!text) return 0;
  std::u16string s(text);
  int cells = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = CodePointAt(s, i);
    // Skips the low half, which would otherwise be counted as a character of its own.
    if (c > 0xFFFF) ++i;
    cells += CharWidth(c);
  }
  return cells;
}

void CmTextLayout::SetFont(HFONT font, int layoutFlag) {
  m_nLayoutFlag = layoutFlag;
  m_hFont = font;
  // The list holds each non-null font once. A null font becomes the current one but is not
  // remembered.
  if (font && std::find(m_fonts.begin(), m_fonts.end(), font) == m_fonts.end()) m_fonts.push_back(font);
}

bool CmTextLayout::SetText(const WCHAR* text, int length) {
  // Everything is cleared before the check, so a null or empty text leaves an empty layout rather
  // than the previous one.
  m_text.clear();
  m_runs.clear();
  m_attributes.clear();
  m_positions.clear();
  if (!text || length == 0 || !*text) return false;
  // A length beyond the NUL is cut to the text: 10 for "abc" takes three units.
  if (length < 0)
    m_text = text;
  else
    m_text.assign(text, std::char_traits<char16_t>::length(text) < static_cast<size_t>(length)
                            ? std::char_traits<char16_t>::length(text)
                            : static_cast<size_t>(length));
  Analyse();
  BreakLines(0x7FFFFFFF);
  return true;
}

// One run over the whole text. A unit is a character stop unless it is the
// second half of a surrogate pair or a zero-width mark that joins the
// character before it; words start after white space, and ideographs may
// break on either side.
void CmTextLayout::Analyse() {
  const size_t n = m_text.size();
  m_attributes.assign(n, 0);
  m_runs.push_back({0, static_cast<int>(n)});
  // Starting as if after a space makes the first character a word stop; the i > 0 test below keeps
  // it from also being a soft break, as no line can break before it.
  bool afterSpace = true;
  char32_t previous = 0;
  for (size_t i = 0; i < n; ++i) {
    WCHAR u = m_text[i];
    if (IsLowSurrogate(u) && i > 0 && IsHighSurrogate(m_text[i - 1])) continue;
    char32_t c = CodePointAt(m_text, i);
    // A mark at the very start has nothing to join and becomes a stop of zero cells. Controls lie
    // below 0x300 and so stay stops too. `previous` is not updated here, so an ideograph followed
    // by a mark still allows a break after the mark.
    if (i > 0 && c >= 0x300 && CharWidth(c) == 0 && previous != 0) continue;  // joins the character before
    BYTE a = kCharStop;
    if (IsSpace(u)) {
      a |= kWhiteSpace;
    } else {
      if (afterSpace) a |= kWordStop;
      // In "ab cd" the "c" gets character stop, word stop and soft break, 4 + 8 + 1 = 13, while
      // the space gets only 4 + 2 = 6.
      if (i > 0 && (afterSpace || BreaksAround(c) || BreaksAround(previous))) a |= kSoftBreak;
    }
    afterSpace = IsSpace(u);
    previous = c;
    m_attributes[i] = a;
  }
}

int CmTextLayout::CellsAt(size_t i) const { return CharWidth(CodePointAt(m_text, i)); }

int CmTextLayout::TextWidth(int limit) {
  int cells = 0;
  for (size_t i = 0; i < m_text.size(); ++i) {
    if (!(m_attributes[i] & kCharStop)) continue;
    int w = CellsAt(i);
    // The first character that does not fit ends the count, even if a narrower one follows: a
    // narrow, a wide and a narrow character with limit 2 give 1.
    if (limit >= 0 && cells + w > limit) break;
    cells += w;
    if (limit >= 0 && cells == limit) break;
  }
  return cells;
}

// First drops `skip` characters, then collects whole characters until width or limit is used up,
// and finally puts fill around them. A negative limit means none, and a zero fill adds no padding.
// An empty text gives an empty buffer and 0, without any fill.
int CmTextLayout::ClipToWidth(CstrBuf& out, int skip, int limit, int count, int width, int align, WCHAR fill) {
  out.Empty();
  if (m_text.empty()) return 0;
  std::u16string part;
  int result = 0;
  bool skipping = false;  // dropping the units that follow a skipped stop
  for (const Run& run : m_runs) {
    bool done = false;
    for (int k = 0; k < run.count && !done; ++k) {
      const size_t i = static_cast<size_t>(run.first + k);
      const bool stop = m_attributes[i] & kCharStop;
      if (skip > 0 && stop) {
        --skip;
        // `count` runs from the start of the text, so skip 2 with count 5 leaves three characters
        // to add to the result.
        --count;
        --limit;
        skipping = true;
        continue;
      }
      if (!stop) {
        // Trailing units share the fate of their stop: kept after a kept character, dropped after
        // a skipped one.
        if (!skipping) part += m_text[i];
        continue;
      }
      skipping = false;
      int w = CellsAt(i);
      // A wide character is never split. Two wide ones at width 3 give the first alone, and the
      // cell left over goes to the fill.
      if (w > width || (limit >= 0 && w > limit)) {
        done = true;
        break;
      }
      part += m_text[i];
      if (count > 0) {
        result += w;
        --count;
      }
      width -= w;
      limit -= w;
      done = width == 0 || limit == 0;
      if (done) {
        // the rest of a surrogate pair or combining sequence belongs to it
        for (size_t j = i + 1; j < m_text.size() && !(m_attributes[j] & kCharStop); ++j) part += m_text[j];
      }
    }
    if (done) break;
  }
  int front = 0;
  if (fill != 0 && width > 0) {
    // An odd remainder is split with the smaller half in front: 5 cells centred give 2 before and
    // 3 after the text.
    front = (align & 3) == kAlignRight ? width : (align & 3) == kAlignCenter ? width / 2 : 0;
    result += front;
  }
  // Room for the whole result at once: the buffer grows in small steps, which
  // would copy a wide field over and over.
  const size_t room = part.size() + (fill != 0 && width > 0 ? static_cast<size_t>(width) : 0) + 1;
  out.Reserve(static_cast<int>(std::min<size_t>(room, 0x7FFFFFFF)));
  out.AppendChars(fill, front);
  out.AppendN(part.data(), static_cast<int>(part.size()));
  if (fill != 0 && width > front) out.AppendChars(fill, width - front);
  return result;
}

void CmTextLayout::PadToWidth(CstrBuf& out, int skip, int width, int align, WCHAR fill) {
  // Right alignment replaces the caller's skip so that the end of the text shows: "abcdefgh" at
  // width 5 skips 3 and leaves "defgh".
  if ((align & 3) == kAlignRight) skip = std::max(0, TextWidth(-1) - width);
  ClipToWidth(out, skip, -1, 0, width, align, fill);
}

void CmTextLayout::BreakLines(int width) {
  const size_t n = m_text.size();
  // The extra entry is the position behind the last character, where a caret at the end stands.
  m_positions.assign(n + 1, Position());
  int used = 0, line = 0, column = 0, ordinal = 0;
  bool newLineDue = false;
  size_t i = 0;
  while (i < n) {
    // One segment from unit i.
    size_t end = i;
    int cells = 0;
    bool startedStop = false;
    while (end < n) {
      const BYTE a = m_attributes[end];
      if (!(a & kCharStop)) {
        ++end;
        continue;
      }
      const int w = CellsAt(end);
      // A break opportunity ends a segment only once the segment holds cells; otherwise the
      // character that opens it would end it at once and the outer loop would not advance.
      if (startedStop && cells > 0 && (a & (kSoftBreak | kWordStop))) break;
      if (a & kWhiteSpace) {
        if (startedStop && cells > 0) break;
        cells += w;
        startedStop = true;
        ++end;
        while (end < n && !(m_attributes[end] & kCharStop)) ++end;
        break;  // white space forms a segment of its own
      }
      // Cuts a word longer than a line at the width. The first character is taken even if it is
      // wider than the line, so a width of 0 still advances, one character at a time.
      if (startedStop && cells > 0 && cells + w > width) break;
      cells += w;
      startedStop = true;
      ++end;
      if (cells == width) {
        while (end < n && !(m_attributes[end] & kCharStop)) ++end;
        break;
      }
    }
    // The used > 0 test keeps an oversized segment on a line that is still empty instead of
    // leaving a blank line before it.
    if (newLineDue || (used > 0 && cells > width - used)) {
      ++line;
      column = 0;
      used = 0;
    }
    newLineDue = false;
    for (size_t j = i; j < end; ++j) {
      if (m_attributes[j] & kCharStop) {
        m_positions[j] = {ordinal++, column, line};
        column += CellsAt(j);
      } else {
        // A trailing unit has its character's ordinal but the column after it, as the column has
        // already moved on.
        m_positions[j] = {j > 0 ? m_positions[j - 1].ordinal : 0, column, line};
      }
    }
    used += cells;
    if (used == width) newLineDue = true;
    i = end;
  }
  m_positions[n] = {ordinal, column, line};
}

int CmTextLayout::AppendPadded(CstrBuf& out, const std::u16string& text, int cells, int width, int align) {
  const int rest = std::max(0, width - cells);
  // A line wider than the width gets no padding, as rest is never negative. Centring 3 spare cells
  // puts 1 in front and 2 behind.
  const int front = (align & 3) == kAlignRight ? rest : (align & 3) == kAlignCenter ? rest / 2 : 0;
  if (!out.IsEmpty()) out.AppendChar(0x0001);
  out.AppendChars(u' ', front);
  out.AppendN(text.data(), static_cast<int>(text.size()));
  out.AppendChars(u' ', rest - front);
  return front;
}

void CmTextLayout::FormatRuns(CstrBuf& out, int caretIndex, int width, int align, POINT& caret) {
  out.Empty();
  caret = {0, 0};
  if (width < 0) width = 0;
  if (m_text.empty()) {
    // An empty text still gives one blank line, with the caret where aligned text would start: x
    // is 5 for centred text at width 10.
    caret.x = AppendPadded(out, u"", 0, width, align);
    return;
  }
  BreakLines(width);
  // The caret: the displayed character of that number, else the end.
  const size_t n = m_text.size();
  // A caretIndex that matches no character, negative or too large, puts the caret behind the text.
  size_t caretUnit = n;
  for (size_t i = 0; i < n; ++i)
    if ((m_attributes[i] & kCharStop) && m_positions[i].ordinal == caretIndex) {
      caretUnit = i;
      break;
    }
  caret = {m_positions[caretUnit].column, m_positions[caretUnit].line};

  std::u16string text;
  int cells = 0, line = 0;
  auto flush = [&]() {
    int front = AppendPadded(out, text, cells, width, align);
    // Until here the caret's column counts from the start of the text, so its own line's front
    // padding is added. "ab cd" at width 4, right aligned, caretIndex 4: "d" is at column 1 and
    // "cd" gets 2 in front, giving x = 3.
    if (line == caret.y) caret.x += front;
    text.clear();
    cells = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    if (m_positions[i].line != line) {
      flush();
      line = m_positions[i].line;
    }
    text += m_text[i];
    if (m_attributes[i] & kCharStop) cells += CellsAt(i);
  }
  flush();
  if (caret.y > line) caret.x += AppendPadded(out, u"", 0, width, align);
}
