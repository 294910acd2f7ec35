/*
 * Creates fonts on demand and keeps each one with its measurements, so that a repeated request
 * gets the same handle. GetFont searches the list first and otherwise goes through CreateFont and
 * Measure before adding an entry. The cache owns the handles it gives out and deletes them in its
 * destructor, so callers must not delete them. One memory device context serves all measuring, and
 * a recursive lock guards it together with the list, since the locked methods call one another.
 */
#include "common/gdi/CapiFontCache.h"

#include <cwctype>

#include "common/gdi/CapiDPI.h"
#include "common/CmDynArray.h"
#include "platform/kernel/Locale.h"

namespace {
const WCHAR kDefaultFace[] = u"Microsoft Sans Serif";
}

CapiFontCache::CapiFontCache() { m_hDC = CreateCompatibleDC(nullptr); }

CapiFontCache::~CapiFontCache() {
  for (int i = 0; i < m_fonts.GetCount(); ++i) {
    CapiFontEntry* e = nullptr;
    if (m_fonts.GetAt(i, e) && e && e->font) DeleteObject(e->font);
  }
  m_fonts.RemoveAll(true);
  if (m_hDC) DeleteDC(m_hDC);
}

CapiFontCache& CapiFontCache::Shared() {
  static CapiFontCache cache;
  return cache;
}

HFONT CapiFontCache::GetFont(const WCHAR* face, LCID locale, int size, int flags, int* height, int* width) {
  // Defaults are filled in before the search, so a null face and the default face named outright
  // lead to the same entry.
  if (!face || !*face) face = kDefaultFace;
  if (locale == 0) locale = vx::GetProcessLocale();
  if (size < 1) size = 10;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (int i = 0; i < m_fonts.GetCount(); ++i) {
    CapiFontEntry* e = nullptr;
    if (!m_fonts.GetAt(i, e) || !e) continue;
    if (e->locale == locale && e->size == size && e->flags == flags && e->face.Equals(face, false)) {
      if (height) *height = e->height;
      if (width) *width = e->width;
      return e->font;
    }
  }
  HFONT font = CreateFont(face, locale, size, flags);
  if (!font) return nullptr;
  auto* e = new (std::nothrow) CapiFontEntry;
  if (!e) {
    DeleteObject(font);
    return nullptr;
  }
  e->face = CstrBuf(face);
  e->font = font;
  e->size = size;
  e->flags = flags;
  e->locale = locale;
  e->width = Measure(font, e->height);
  if (size != 10) {
    e->scaleX = static_cast<double>(e->width / 8);
    e->scaleY = static_cast<double>((e->height + 5) / 22);
  }
  if (!m_fonts.Add(e)) {
    // Not cached means nobody would delete it later: the caller gets none.
    DeleteObject(font);
    delete e;
    return nullptr;
  }
  if (height) *height = e->height;
  if (width) *width = e->width;
  return font;
}

HFONT CapiFontCache::CreateFont(const WCHAR* face, LCID locale, int size, int flags) {
  if (!face || !*face) face = kDefaultFace;
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading. For size 10 at 96
  // dpi: 10 * 96 / 72 = 13.3, cut to 13, passed as -13.
  lf.lfHeight = -g_apiDPI.PointsToPixels(size);
  lf.lfWeight = (flags & kBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (flags & kItalic) ? 1 : 0;
  lf.lfUnderline = (flags & kUnderline) ? 1 : 0;
  lf.lfCharSet = CharsetOfLocale(locale);
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH;
  // Copies at most LF_FACESIZE - 1 characters; the zeroed structure supplies the terminator even
  // for a longer name.
  for (int i = 0; i < LF_FACESIZE - 1 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

int CapiFontCache::Measure(HFONT font, int& height) {
  height = 0;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_hDC || !font) return 0;
  HGDIOBJ old = SelectObject(m_hDC, font);
  if (!old) return 0;
  TEXTMETRICW tm{};
  BOOL ok = GetTextMetricsW(m_hDC, &tm);
  // The previous font goes back before any return, because a font still selected into a device
  // context cannot be deleted properly.
  SelectObject(m_hDC, old);
  if (!ok) return 0;
  // Adds one layout unit of spacing to the text height: 1 pixel at 96 dpi, 2 at 144 dpi (1.5
  // rounded up).
  height = tm.tmHeight + g_apiDPI.ScaleRound(1.0);
  return tm.tmAveCharWidth;
}

CapiFontEntry* CapiFontCache::FindEntry(HFONT font) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (int i = 0; i < m_fonts.GetCount(); ++i) {
    CapiFontEntry* e = nullptr;
    if (m_fonts.GetAt(i, e) && e && e->font == font) return e;
  }
  return nullptr;
}

// A font that did not come from GetFont is measured on the spot and not added to the list; 0 means
// that it could not be measured.
int CapiFontCache::GetHeight(HFONT font) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (const CapiFontEntry* e = FindEntry(font)) return e->height;
  int height = 0;
  Measure(font, height);
  return height;
}

bool CapiFontCache::IsFixedPitch(HFONT font) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_hDC || !font) return false;
  HGDIOBJ old = SelectObject(m_hDC, font);
  if (!old) return false;
  TEXTMETRICW tm{};
  BOOL ok = GetTextMetricsW(m_hDC, &tm);
  SelectObject(m_hDC, old);
  // Despite its name, TMPF_FIXED_PITCH is set for variable-pitch fonts, so a clear bit means fixed
  // pitch.
  return ok && !(tm.tmPitchAndFamily & TMPF_FIXED_PITCH);
}

namespace {
struct EnumState {
  CapiFontCache* cache;
  CstrBuf* list;
};

// Callback of the font enumeration, run once per family. Returning 1 keeps the enumeration going,
// so skipped faces return it too.
int AddFixedFace(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD, LPARAM param) {
  auto* st = reinterpret_cast<EnumState*>(param);
  CstrBuf name(lf->lfFaceName);
  name.Trim();
  const WCHAR* text = name.GetBuffer();
  // A leading @ marks the variant of a face meant for vertical text.
  if (!text || !*text || text[0] == u'@') return 1;
  if (tm->tmPitchAndFamily & TMPF_FIXED_PITCH) return 1;
  CmDynArray& dyn = CmDynArray::Shared();
  int at = dyn.LocateSorted(text, st->list->GetBuffer(), false, false);
  // The list stays sorted as it grows; a position below 1 becomes 1, the same entry that
  // GetFixedFont reads as its face.
  dyn.InsertAttr(*st->list, at < 1 ? 1 : at, text);
  return 1;
}
}  // namespace

const WCHAR* CapiFontCache::GetFixedFaceNames() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_bFixedFacesBuilt) {
    // Set before enumerating, so a system without fixed-pitch faces is asked only once and keeps
    // an empty list.
    m_bFixedFacesBuilt = true;
    EnumState st{this, &m_sFixedFaces};
    EnumFontFamiliesW(m_hDC, nullptr, AddFixedFace, reinterpret_cast<LPARAM>(&st));
  }
  return m_sFixedFaces.GetBuffer();
}

HFONT CapiFontCache::GetFixedFont(LCID locale, int size, int flags) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  const WCHAR* first = CmDynArray::Shared().Extract(GetFixedFaceNames(), 1, 0, 0);
  if (!first || !*first) return nullptr;
  CstrBuf face(first);
  return GetFont(face.GetBuffer(), locale, size, flags, nullptr, nullptr);
}

BYTE CapiFontCache::CharsetOfLocale(LCID locale) {
  if (locale == 0) locale = vx::GetProcessLocale();
  WCHAR text[16] = {};
  if (::GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 16) <= 0) return DEFAULT_CHARSET;
  unsigned long cp = 0;
  // The locale's code page arrives as decimal text; "1252" builds up as 1, 12, 125, 1252.
  for (int i = 0; text[i] >= u'0' && text[i] <= u'9' && i < 10; ++i) cp = cp * 10 + (text[i] - u'0');
  CHARSETINFO info{};
  // With TCI_SRCCODEPAGE the pointer argument carries the code page number itself, not an address,
  // hence the cast.
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(cp)), &info, TCI_SRCCODEPAGE))
    return DEFAULT_CHARSET;
  return static_cast<BYTE>(info.ciCharset);
}
