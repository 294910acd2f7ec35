/*
 * Turns keyboard layout text into a tree of groups, rows and keys, then gives each key its pixel
 * rectangle and finds the key under a point. Parsing is recursive over one shared cursor: Parse
 * finds the root element, ParseElement hands attributes to SetAttribute and children to AddChild,
 * and the container classes' AddChild leads through ParseInto back to ParseElement. Nesting depth,
 * not the child's tag name, decides whether an element becomes a group, row or key. Arrange needs
 * the parsed tree, and KeyAt needs the rectangles Arrange wrote.
 */
#include "client/ui/CuiKbdLayout.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/Utf16.h"
#include "platform/kernel/Resource.h"

namespace {

// Deeper nesting than any layout needs ends the parse instead of the stack.
constexpr int kMaxDepth = 32;

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (WCharFold(a[i]) != WCharFold(b[i])) return false;
  return true;
}

bool IsSpace(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void SkipSpace(CuiKbdCursor& cur) {
  while (!cur.AtEnd() && IsSpace(cur.text[cur.pos])) ++cur.pos;
}

// A tag or attribute name runs to white space, '=', '/' or '>'.
std::u16string_view ReadName(CuiKbdCursor& cur) {
  const size_t start = cur.pos;
  while (!cur.AtEnd()) {
    const WCHAR c = cur.text[cur.pos];
    // '<' also ends a name, so a tag that lacks its '>' does not swallow the next one. An empty
    // result means the cursor has not moved, and a looping caller must advance it itself.
    if (IsSpace(c) || c == u'=' || c == u'/' || c == u'>' || c == u'<') break;
    ++cur.pos;
  }
  return cur.text.substr(start, cur.pos - start);
}

// Decimal integer with optional sign; false when there are no digits or the
// value leaves [lo, hi], so an out-of-range value leaves the field unchanged.
bool ParseInt(std::u16string_view v, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0;
  while (i < v.size() && IsSpace(v[i])) ++i;
  bool neg = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) neg = v[i++] == u'-';
  int64_t n = 0;
  bool any = false;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    any = true;
    n = n * 10 + (v[i] - u'0');
    // The sign is not applied yet, so the digits must exceed both bounds before giving up: for
    // -32768 to 32767 the loop stops above 32769, and "-32768" still reaches the exact check
    // below. Text after the digits is ignored, so "12px" reads as 12.
    if (n > hi + 1 && n > -lo + 1) return false;  // already out of range; stops overflow
  }
  if (!any) return false;
  if (neg) n = -n;
  if (n < lo || n > hi) return false;
  out = n;
  return true;
}

// Key units: a non-negative decimal fraction, parsed without the C locale.
bool ParseUnits(std::u16string_view v, double& out) {
  size_t i = 0;
  while (i < v.size() && IsSpace(v[i])) ++i;
  double n = 0, scale = 0.1;
  bool any = false;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    any = true;
    n = n * 10 + (v[i] - u'0');
    // Limits the whole part only. "1.25" becomes 1 + 2 x 0.1 + 5 x 0.01, and ".5" is accepted, but
    // a lone "." has no digit and is refused.
    if (n > 1000) return false;
  }
  if (i < v.size() && v[i] == u'.') {
    for (++i; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i, scale /= 10) {
      any = true;
      n += (v[i] - u'0') * scale;
    }
  }
  if (!any) return false;
  out = n;
  return true;
}

// The cast is unchecked, so lo and hi must lie within what T can hold.
template <typename T>
void SetIntField(std::u16string_view v, int64_t lo, int64_t hi, T& field) {
  int64_t n = 0;
  if (ParseInt(v, lo, hi, n)) field = static_cast<T>(n);
}

// Expects the cursor just after the tag name and leaves it past the element, or at the end of the
// text when the element is never closed.
void ParseElement(CuiKbdElement& elem, std::u16string_view tag, CuiKbdCursor& cur) {
  if (cur.depth >= kMaxDepth) {
    // Moving to the end of the text makes every enclosing call stop as well, since none of them
    // finds another '<'. What was read so far is kept.
    cur.pos = cur.text.size();
    return;
  }
  ++cur.depth;
  // Restores the depth on each of the many return paths, so siblings do not add up towards the
  // limit.
  struct DepthBack {
    CuiKbdCursor& c;
    ~DepthBack() { --c.depth; }
  } back{cur};

  // Attributes up to "/>" (no children) or ">".
  for (;;) {
    SkipSpace(cur);
    if (cur.AtEnd()) return;
    const WCHAR c = cur.text[cur.pos];
    if (c == u'/' && cur.pos + 1 < cur.text.size() && cur.text[cur.pos + 1] == u'>') {
      cur.pos += 2;
      return;
    }
    if (c == u'>') {
      ++cur.pos;
      break;
    }
    const std::u16string_view name = ReadName(cur);
    if (name.empty()) {
      ++cur.pos;  // a stray '/', '=' or '<': step over it
      continue;
    }
    SkipSpace(cur);
    // An attribute without '=' is dropped; the character here is looked at again as the start of a
    // name or the end of the tag.
    if (cur.AtEnd() || cur.text[cur.pos] != u'=') continue;
    ++cur.pos;
    SkipSpace(cur);
    if (cur.AtEnd()) return;
    if (cur.text[cur.pos] != u'"') {
      // Only double quotes delimit values; anything else is not a value.
      ReadName(cur);
      continue;
    }
    // Only the next quote ends a value, so '>' and '/' may stand inside it. The value is passed on
    // raw, with its entities undecoded.
    const size_t close = cur.text.find(u'"', cur.pos + 1);
    if (close == std::u16string_view::npos) {
      cur.pos = cur.text.size();
      return;
    }
    elem.SetAttribute(name, cur.text.substr(cur.pos + 1, close - cur.pos - 1));
    cur.pos = close + 1;
  }

  // Children up to "</" + own name + ">"; text between elements is ignored.
  for (;;) {
    const size_t lt = cur.text.find(u'<', cur.pos);
    if (lt == std::u16string_view::npos) {
      cur.pos = cur.text.size();
      return;
    }
    cur.pos = lt + 1;
    if (cur.AtEnd()) return;
    const WCHAR c = cur.text[cur.pos];
    if (c == u'/') {
      ++cur.pos;
      const std::u16string_view closing = ReadName(cur);
      const size_t gt = cur.text.find(u'>', cur.pos);
      // True only when '>' follows the name at once, so "</Row >" does not close a Row. The
      // comparison with the opening tag is also case-sensitive, unlike the attribute names.
      const bool direct = gt == cur.pos;
      cur.pos = gt == std::u16string_view::npos ? cur.text.size() : gt + 1;
      if (direct && closing == tag) return;
      continue;  // a stray closing tag is ignored
    }
    if (c == u'!' || c == u'?') {
      const size_t gt = cur.text.find(u'>', cur.pos);
      cur.pos = gt == std::u16string_view::npos ? cur.text.size() : gt + 1;
      continue;
    }
    const std::u16string_view child = ReadName(cur);
    if (child.empty()) continue;
    elem.AddChild(child, cur);
  }
}

template <typename T>
void ParseInto(std::vector<std::unique_ptr<T>>& list, std::u16string_view tag, CuiKbdCursor& cur) {
  // The child is parsed before it is appended, so the list's last entry is complete when the
  // caller looks at it. A child cut short by the end of the text is appended too.
  auto child = std::make_unique<T>();
  ParseElement(*child, tag, cur);
  list.push_back(std::move(child));
}

struct ModeInfo {
  int mode;
  const WCHAR* name;
  int resourceId;
};
// A resource id of 0 marks a mode that has a name to search for but no built-in layout.
constexpr ModeInfo kModes[] = {
    {2, u"FullAlpha", 852}, {3, u"FullAlphaNum", 853}, {4, u"Alpha", 850},
    {5, u"AlphaNum", 851},  {6, u"Num", 854},          {7, u"Custom1", 0},
    {8, u"Custom2", 0},     {9, u"Custom3", 0},        {10, u"Custom4", 0},
};

const ModeInfo* FindMode(int mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

}  // namespace

CuiKbdElement::~CuiKbdElement() = default;

void CuiKbdElement::SetAttribute(std::u16string_view, std::u16string_view) {}

void CuiKbdElement::AddChild(std::u16string_view tag, CuiKbdCursor& cur) {
  // Parsing into a throwaway element moves the cursor past the whole subtree; deeper levels come
  // back here and count towards the nesting limit.
  CuiKbdElement skipped;
  ParseElement(skipped, tag, cur);
}

std::u16string CuiKbdDecodeValue(std::u16string_view raw) {
  static constexpr struct {
    std::u16string_view name;
    WCHAR ch;
  } kEntities[] = {{u"lt", u'<'},  {u"gt", u'>'},  {u"amp", u'&'},  {u"quot", u'"'},
                   {u"am", 0x0001}, {u"vm", 0x0002}, {u"svm", 0x0003}, {u"dlm", 0x0004}};
  std::u16string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != u'&') {
      out.push_back(raw[i]);
      continue;
    }
    const size_t semi = raw.find(u';', i + 1);
    if (semi == std::u16string_view::npos) {
      out.push_back(raw[i]);  // no entity at all: the ampersand is kept as written
      continue;
    }
    const std::u16string_view name = raw.substr(i + 1, semi - i - 1);
    for (const auto& e : kEntities)
      if (e.name == name) out.push_back(e.ch);
    // Decoded output is not scanned again: "&amp;lt;" gives "&lt;", not "<". An unknown entity
    // vanishes, so "a&foo;b" gives "ab".
    i = semi;  // known or unknown, the entity ends at its semicolon
  }
  return out;
}

void CuiKbdKey::SetAttribute(std::u16string_view name, std::u16string_view raw) {
  const std::u16string value = CuiKbdDecodeValue(raw);
  // Each range fits its field's type, and a refused value leaves the default. Char and Shift hold
  // decimal character codes: "65" means 'A', while "A" has no digits and changes nothing.
  if (SameNoCase(name, u"Style")) SetIntField(value, 0, 3, style);
  else if (SameNoCase(name, u"Units")) ParseUnits(value, units);
  else if (SameNoCase(name, u"Text")) text = value;
  else if (SameNoCase(name, u"Char")) SetIntField(value, 0, 0xFFFF, chr);
  else if (SameNoCase(name, u"Shift")) SetIntField(value, 0, 0xFFFF, shift);
  else if (SameNoCase(name, u"KeyDown")) SetIntField(value, 0, 0xFFFF, keyDown);
  else if (SameNoCase(name, u"FN")) SetIntField(value, 0, 12, fn);
  else if (SameNoCase(name, u"RowSpan")) SetIntField(value, -32768, 32767, rowSpan);
}

void CuiKbdRow::AddChild(std::u16string_view tag, CuiKbdCursor& cur) {
  ParseInto(keys, tag, cur);
  // A row's width is the sum of its keys, spacers included; Arrange compares it with the group's
  // units to centre the row.
  units += keys.back()->units;
}

void CuiKbdGroup::SetAttribute(std::u16string_view name, std::u16string_view raw) {
  const std::u16string value = CuiKbdDecodeValue(raw);
  if (SameNoCase(name, u"Pcnt")) SetIntField(value, 0, 100, pcnt);
  else if (SameNoCase(name, u"Units")) ParseUnits(value, units);
}

void CuiKbdGroup::AddChild(std::u16string_view tag, CuiKbdCursor& cur) { ParseInto(rows, tag, cur); }

void CuiKbdLayout::SetAttribute(std::u16string_view name, std::u16string_view raw) {
  if (SameNoCase(name, u"Height")) SetIntField(CuiKbdDecodeValue(raw), 0, 4096, height);
}

void CuiKbdLayout::AddChild(std::u16string_view tag, CuiKbdCursor& cur) { ParseInto(groups, tag, cur); }

const WCHAR* CuiKbdLayout::NameOfMode(int mode) {
  const ModeInfo* m = FindMode(mode);
  return m ? m->name : nullptr;
}

int CuiKbdLayout::ResourceIdOfMode(int mode) {
  const ModeInfo* m = FindMode(mode);
  return m ? m->resourceId : 0;
}

bool CuiKbdLayout::Parse(std::u16string_view text, int mode) {
  const WCHAR* name = NameOfMode(mode);
  if (!name) return false;
  // Set before the search, so the type is stored even when no matching element is found.
  type = static_cast<BYTE>(mode);
  // The views into the text last only for this call; keys copy their labels, so the text need not
  // outlive it.
  CuiKbdCursor cur{text, 0, 0};
  for (;;) {
    const size_t lt = cur.text.find(u'<', cur.pos);
    if (lt == std::u16string_view::npos) return false;
    cur.pos = lt + 1;
    const std::u16string_view tag = ReadName(cur);
    // The whole name must match: "Alpha" is not the start of "AlphaNum".
    if (!SameNoCase(tag, name)) continue;
    // Passes the tag as spelled in the text, not the table's name, because the closing tag must
    // match it exactly. Tags skipped above lose only their name, so the layout is also found
    // inside other elements.
    ParseElement(*this, tag, cur);
    return true;
  }
}

bool CuiKbdLayout::ParseUtf8(std::string_view bytes, int mode) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Parse(Utf8ToUtf16(bytes), mode);
}

bool CuiKbdLayout::LoadResource(int mode) {
  const int id = ResourceIdOfMode(mode);
  if (id == 0) return false;
  HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"KBD");
  if (!r) return false;
  // The "::" is needed because the member function of the same name hides the Windows one.
  const void* p = LockResource(::LoadResource(nullptr, r));
  if (!p) return false;
  return ParseUtf8(std::string_view(static_cast<const char*>(p), SizeofResource(nullptr, r)), mode);
}

void CuiKbdLayout::Arrange(int w, int h) {
  rect = {0, 0, w, h};
  double x0 = 0;
  for (auto& g : groups) {
    const double gw = static_cast<double>(g->pcnt) * w / 100.0;
    // The minimum of 1 avoids dividing by zero for a group without rows. Division drops the
    // remainder: 203 pixels over 4 rows gives 50 each and leaves 3 at the bottom.
    const int rh = h / static_cast<int>(std::max<size_t>(g->rows.size(), 1));
    // With w = 600, a group of 50 percent and 10 units is 300 pixels wide, 30 per unit. Without
    // units its keys get zero width and KeyAt cannot hit them.
    const double uw = g->units > 0 ? gw / g->units : 0;
    g->right = static_cast<int>(x0 + gw);
    int i = 0;
    for (auto& r : g->rows) {
      const int y = i++ * rh;
      r->bottom = y + rh;
      // A narrower row is centred: 8 units in a group of 10 start 1 unit in. A wider row is not
      // shrunk and runs past the group's right edge.
      const double offset = r->units < g->units ? (g->units - r->units) / 2 : 0;
      double sum = offset;
      int prev = static_cast<int>(x0 + offset * uw);
      for (auto& k : r->keys) {
        sum += k->units;
        // Rounding the running sum, not each width, keeps errors from building up, and starting
        // each key at prev leaves no gaps: at 33.4 pixels per unit the edges are 33, 66 and 100.
        const int right = static_cast<int>(x0 + sum * uw);
        k->rect = {prev, y, right, y + rh};
        // Positive spans grow down, negative ones up. With 50-pixel rows, a key in the second row
        // covers 50 to 150 for a span of 1, and 0 to 100 for -1.
        if (k->rowSpan > 0) k->rect.bottom = y + rh + k->rowSpan * rh;
        if (k->rowSpan < 0) k->rect.top = y + k->rowSpan * rh;
        prev = right;
      }
    }
    x0 += gw;
  }
}

// Where a spanning key overlaps another, the one in the earlier row wins. The layout owns the
// returned key, so the pointer must not be kept beyond it.
CuiKbdKey* CuiKbdLayout::KeyAt(int x, int y) {
  for (auto& g : groups)
    for (auto& r : g->rows)
      for (auto& k : r->keys)
        if (k->rect.Contains(x, y)) return k.get();
  return nullptr;
}
