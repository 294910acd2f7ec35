/*
 * Builds a tree of named elements and renders it as XML text. The finders return the first match
 * of a linear search and can create what is missing, while the adders append duplicates unchecked.
 * Names and values are kept as given and converted at writing time: WriteDocument puts the entity
 * declarations in front, and Write then descends through the children.
 */
#include "localdb/CioXmlLog.h"

#include "platform/base/Utf16.h"

namespace {

bool SameName(const std::u16string& a, const WCHAR* b) { return WStrCmpI(a.c_str(), b) == 0; }

// ASCII letters and the underscore alone can start a name; a colon or an accented letter is
// therefore written as a code.
bool NameStart(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool NameChar(WCHAR c) { return NameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'; }

void AppendHexCode(std::u16string& out, WCHAR c) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  out += u"_x";
  // The most significant digit comes first: a space, 0x0020, gives "_x0020_".
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
  out += u'_';
}

}  // namespace

bool CioXmlLog::AddAttribute(const WCHAR* name, const WCHAR* value) {
  if (!name || !*name) return false;
  m_attrs.push_back(std::make_unique<CioXmlAttr>(name, value));
  return true;
}

// The pointer handed out stays valid while more attributes are added, since the vector holds
// owning pointers and the attributes themselves do not move; it ends with this element.
bool CioXmlLog::FindAttribute(const WCHAR* name, CioXmlAttr** attribute, bool create) {
  if (attribute) *attribute = nullptr;
  if (!name || !*name) return false;
  for (auto& a : m_attrs)
    if (SameName(a->Name(), name)) {
      if (attribute) *attribute = a.get();
      return true;
    }
  if (!create) return false;
  m_attrs.push_back(std::make_unique<CioXmlAttr>(name, nullptr));
  if (attribute) *attribute = m_attrs.back().get();
  return true;
}

void CioXmlLog::SetAttribute(const WCHAR* name, const WCHAR* value, const WCHAR* defaultValue) {
  CioXmlAttr* a = nullptr;
  if (!FindAttribute(name, &a, true) || !a) return;
  // With no default either, a null or empty value empties the attribute, and Write then leaves it
  // out.
  a->SetValue((!value || !*value) && defaultValue ? defaultValue : value);
}

bool CioXmlLog::AddChild(const WCHAR* name, CioXmlLog** element) {
  if (element) *element = nullptr;
  if (!name || !*name) return false;
  m_children.push_back(std::make_unique<CioXmlLog>(name));
  if (element) *element = m_children.back().get();
  return true;
}

bool CioXmlLog::FindChild(const WCHAR* name, CioXmlLog** element, bool create) {
  if (element) *element = nullptr;
  if (!name || !*name) return false;
  for (auto& c : m_children)
    if (SameName(c->Name(), name)) {
      if (element) *element = c.get();
      return true;
    }
  return create && AddChild(name, element);
}

std::u16string CioXmlLog::XmlName(const std::u16string& name) {
  std::u16string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const WCHAR c = name[i];
    // "_x" is how a written code starts, so a name's own "_x" is written as a code too.
    const bool codeLike = c == u'_' && i + 1 < name.size() && (name[i + 1] == u'x' || name[i + 1] == u'X');
    // The first unit has the stricter test: "1st item" becomes "_x0031_st_x0020_item". The
    // code-like case turns "p_x1" into "p_x005F_x1".
    if ((i == 0 ? NameStart(c) : NameChar(c)) && !codeLike)
      out += c;
    else
      AppendHexCode(out, c);
  }
  return out;
}

void CioXmlLog::AppendEscaped(CstrBuf& out, const std::u16string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const WCHAR c = value[i];
    switch (c) {
      case 0x0001: out.Append(u"&am;"); continue;
      case 0x0002: out.Append(u"&vm;"); continue;
      case 0x0003: out.Append(u"&svm;"); continue;
      case 0x0004: out.Append(u"&dlm;"); continue;
      case u'"': out.Append(u"&quot;"); continue;
      // A value that itself contains the text of a mark's entity has its ampersand escaped here,
      // so it reads back as that text and not as a mark.
      case u'&': out.Append(u"&amp;"); continue;
      case u'<': out.Append(u"&lt;"); continue;
      case u'>': out.Append(u"&gt;"); continue;
      default: break;
    }
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
      out.AppendChar(c);
      // The extra step skips the second half of the pair, which would otherwise be tested alone
      // and replaced.
      out.AppendChar(value[++i]);
    } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || high || low || c == 0xFFFE || c == 0xFFFF) {
      out.Append(u"&#xFFFD;");  // no XML text may hold it, not even as a reference
    } else {
      out.AppendChar(c);
    }
  }
}

// XML cannot hold U+0001 to U+0004 even as references, so the marks read back
// as the characters the multi-value world has always shown them as.
void CioXmlLog::WriteDocument(CstrBuf& out) const {
  // Tested here as well as in Write, since a nameless root would otherwise leave a document type
  // with no element after it.
  if (m_name.empty()) return;
  out.Append(u"<!DOCTYPE ");
  // The document type's name has to equal the root element's written name, so both go through
  // XmlName.
  out.Append(XmlName(m_name).c_str());
  out.Append(u" [\r\n<!ENTITY am \"&#xFE;\">\r\n<!ENTITY vm \"&#xFD;\">\r\n<!ENTITY svm \"&#xFC;\">\r\n"
             u"<!ENTITY dlm \"&#xFB;\">\r\n]>\r\n");
  Write(out);
}

void CioXmlLog::Write(CstrBuf& out) const {
  if (m_name.empty()) return;
  const std::u16string name = XmlName(m_name);
  out.AppendChar(u'<');
  out.Append(name.c_str());
  for (const auto& a : m_attrs) {
    // An attribute without a value is left out of the text, including one that FindAttribute
    // created and that was not filled afterwards.
    if (a->Name().empty() || a->Value().empty()) continue;
    out.AppendChar(u' ');
    out.Append(XmlName(a->Name()).c_str());
    out.Append(u"=\"");
    AppendEscaped(out, a->Value());
    out.AppendChar(u'"');
  }
  if (m_children.empty()) {
    out.Append(u" />\r\n");
    return;
  }
  out.Append(u">\r\n");
  for (const auto& c : m_children) c->Write(out);
  out.Append(u"</");
  out.Append(name.c_str());
  out.Append(u">\r\n");
}
