/*
 * Scrambles a text together with its key into one string of hexadecimal digits, and takes the two
 * apart again. Encode writes groups of one key digit and five value digits shifted by it; Decode
 * reverses the shift, rebuilds both byte strings and can compare the key it finds with the current
 * one from SetKeys. Both work in place on the caller's VARIANT and share the object's converters
 * and buffers, so calls on one object must not overlap.
 */
#include "data/CDBCrypt.h"

#include <cstring>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Nibbles of bytes followed by their terminating 0 byte, high nibble first.
struct NibbleSource {
  const BYTE* bytes;
  size_t count;  // without the terminator
  size_t pos = 0;
  // The terminating 0 byte counts too: one byte of data gives 2 * (1 + 1) = 4 nibbles.
  bool More() const { return pos < 2 * (count + 1); }
  int Next() {
    size_t byteIndex = pos / 2;
    BYTE b = byteIndex < count ? bytes[byteIndex] : 0;
    int nibble = (pos % 2 == 0) ? (b >> 4) : (b & 0x0F);
    ++pos;
    return nibble;
  }
};

// Nibbles gathered back into bytes, a byte appended when its low nibble comes.
struct NibbleSink {
  std::string bytes;
  // -1 while no high nibble is waiting for its partner.
  int high = -1;
  void Put(int nibble) {
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | nibble));
      high = -1;
    }
  }
  // The bytes up to the first 0 byte.
  std::string Text() const { return bytes.substr(0, bytes.find('\0')); }
};

// The old content is freed before the new text is copied, so text must not point into value's own
// string.
void SetText(VARIANT* value, const WCHAR* text) {
  VariantClear(value);
  value->vt = VT_BSTR;
  value->bstrVal = SysAllocString(text ? text : u"");
}

}  // namespace

CDBCrypt::CDBCrypt() : m_bEnabled(0), m_bKeysDiffer(0), m_nRandom(0), m_nCalls(0) {}

CDBCrypt::~CDBCrypt() = default;

void CDBCrypt::SetKeys(const WCHAR* storedKey, const WCHAR* currentKey) {
  m_strCurrentKey.SetText(currentKey ? currentKey : u"");
  m_strStoredKey.SetText(storedKey ? storedKey : u"");
  // A stored key switches this on, and only then can the keys count as different: "K1" with "K1"
  // gives 1 and 0, "K1" with null gives 1 and 1.
  m_bEnabled = (storedKey && *storedKey) ? 1 : 0;
  bool differ = !storedKey || !currentKey || std::u16string_view(storedKey) != std::u16string_view(currentKey);
  m_bKeysDiffer = (m_bEnabled && differ) ? 1 : 0;
}

bool CDBCrypt::ToText(VARIANT* value) {
  if (value->vt == VT_BSTR) {
    if (!value->bstrVal) SetText(value, u"");
    return true;
  }
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, value, 0, VT_BSTR))) {
    SetText(value, u"");
    return false;
  }
  // The plain copy after this hands the converted string over to value, so the local VARIANT must
  // not be cleared.
  VariantClear(value);
  *value = text;
  if (!value->bstrVal) SetText(value, u"");
  return true;
}

int CDBCrypt::RandomNibble() {
  // A 64-bit linear congruential step; the high bits are the well-mixed ones.
  m_nRandom = m_nRandom * 6364136223846793005ULL + 1442695040888963407ULL;
  // The top four bits give a value from 0 to 15.
  return static_cast<int>(m_nRandom >> 60);
}

bool CDBCrypt::Encode(VARIANT* value, const WCHAR* key) {
  try {
    if (!value) return false;
    if (!ToText(value)) return false;
    if (!value->bstrVal[0]) return true;
    const WCHAR* useKey = key ? key : m_strCurrentKey.GetText();
    std::string keyBytes(m_ucKey.WideToUtf8(useKey ? useKey : u"", -1));
    std::string valueBytes(m_ucValue.WideToUtf8(value->bstrVal, -1));
    // The call counter makes seeds differ between calls that fall in the same clock tick.
    m_nRandom = (static_cast<uint64_t>(GetTickCount()) << 32) ^ (++m_nCalls * 0x9E3779B97F4A7C15ULL);
    NibbleSource k{reinterpret_cast<const BYTE*>(keyBytes.data()), keyBytes.size()};
    NibbleSource v{reinterpret_cast<const BYTE*>(valueBytes.data()), valueBytes.size()};
    std::u16string out;
    out.reserve(6 * (keyBytes.size() + valueBytes.size() + 4));
    // Runs until both sources are used up, with random nibbles filling in for the shorter. Key "A"
    // (hex 41) and value "B" (hex 42) supply 4, 1, 0, 0 and 4, 2, 0, 0, so the first group is 4,
    // then 8, 6, 4, 4 and a padding digit.
    while (k.More() || v.More()) {
      int kn = k.More() ? k.Next() : RandomNibble();
      out.push_back(static_cast<WCHAR>(kHex[kn]));
      for (int i = 0; i < 5; ++i) {
        int vn = v.More() ? v.Next() : RandomNibble();
        out.push_back(static_cast<WCHAR>(kHex[(vn + kn) & 0x0F]));
      }
    }
    if (!m_strOutput.SetText(std::u16string_view(out))) return false;
    SetText(value, m_strOutput.GetText());
    return true;
  } catch (...) {
    return false;
  }
}

bool CDBCrypt::Decode(VARIANT* value, bool skipKeyCheck, bool wholeText) {
  try {
    if (!value) return false;
    if (!ToText(value)) return false;
    std::u16string_view text(value->bstrVal, SysStringLen(value->bstrVal));
    if (text.empty()) return true;
    // Unless wholeText is set, the first two characters are not part of the digit groups and are
    // dropped.
    if (!wholeText) text.remove_prefix(text.size() < 2 ? text.size() : 2);
    NibbleSink keySink, valueSink;
    size_t at = 0;
    while (at < text.size()) {
      int k = HexValue(text[at++]);
      if (k < 0) {
        SetText(value, u"");
        return false;
      }
      keySink.Put(k);
      for (int i = 0; i < 5 && at < text.size(); ++i) {
        int d = HexValue(text[at++]);
        if (d < 0) {
          SetText(value, u"");
          return false;
        }
        // Adding 16 keeps the difference from going negative: key digit 9 and digit 2 give 9.
        valueSink.Put((d - k + 16) & 0x0F);
      }
    }
    // Cutting at the first 0 byte removes the random padding.
    std::string keyText = keySink.Text();
    std::string valueText = valueSink.Text();
    m_bufKey.SetData(keyText.data(), static_cast<LONG>(keyText.size()));
    m_bufValue.SetData(valueText.data(), static_cast<LONG>(valueText.size()));
    std::u16string embeddedKey(m_ucKey.Utf8ToWide(keyText.data(), static_cast<int>(keyText.size())));
    SetText(value, m_ucValue.Utf8ToWide(valueText.data(), static_cast<int>(valueText.size())));
    if (skipKeyCheck) return true;
    if (m_strCurrentKey.GetText() == nullptr || !m_strCurrentKey.GetText()[0]) return false;
    if (embeddedKey == std::u16string_view(m_strCurrentKey.GetText())) return true;
    // On a key mismatch the decoded text is wiped, so the caller gets an empty value along with
    // false.
    SetText(value, u"");
    return false;
  } catch (...) {
    return false;
  }
}
