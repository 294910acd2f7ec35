/*
 * Turns a schema record's text into a tree of parameter values and writes that tree out as tagged
 * byte records. Load must run first: it builds the structures, and from these InitValue shapes the
 * values and RowOf the rows added on demand. WriteBlob walks the top level and hands each nested
 * table to WriteTable, which recurses. ReadReply goes the other way but leaves the tree untouched;
 * it checks a returned blob and hands back its top-level texts.
 */
#include "engine/script/classes/CvbaEmbedTree.h"

#include "common/CmDynArray.h"
#include "engine/script/CvbaObject.h"
#include "platform/base/Utf16.h"

namespace {

std::vector<std::u16string> Split(const std::u16string& text, char16_t mark) {
  return CmDynArray::SplitFields(text, mark);
}

// Nine digits at most, so the sum fits a 32-bit long. On failure n may hold a partial number:
// "12a" leaves 12.
bool WholeNumber(const std::u16string& s, long& n) {
  if (s.empty() || s.size() > 9) return false;
  n = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  return true;
}

// One attribute's columns: value per column, sub-value 1 the name, 18 the structure.
std::vector<CvbaSchemaColumn> Columns(const std::u16string& attribute) {
  std::vector<CvbaSchemaColumn> out;
  if (attribute.empty()) return out;
  for (const std::u16string& value : Split(attribute, u'\x0002')) {
    std::vector<std::u16string> subs = Split(value, u'\x0003');
    CvbaSchemaColumn c;
    c.name = subs[0];
    long n = 0;
    // A number above 255 would be cut by the cast to BYTE, so it is ignored.
    if (subs.size() >= 18 && WholeNumber(subs[17], n) && n <= 255) c.structure = static_cast<BYTE>(n);
    out.push_back(std::move(c));
  }
  return out;
}

// The reader of returned blobs: never reads past the end.
class ReplyReader {
 public:
  ReplyReader(const BYTE* data, size_t length) : m_p(data), m_end(data + length) {}
  bool AtEnd() const { return m_p == m_end; }
  bool Byte(BYTE& b) {
    if (m_p == m_end) return false;
    b = *m_p++;
    return true;
  }
  bool Index(int& i) {
    if (m_end - m_p < 2) return false;
    // High byte first: bytes 1 and 4 give 260.
    i = m_p[0] << 8 | m_p[1];
    m_p += 2;
    return true;
  }
  bool String(std::u16string& s) {
    if (m_end - m_p < 4) return false;
    uint32_t n = static_cast<uint32_t>(m_p[0]) << 24 | m_p[1] << 16 | m_p[2] << 8 | m_p[3];
    m_p += 4;
    s.clear();
    if (n == 0) return true;
    // The length counts a closing zero byte: length 3 with 'a', 'b', 0 reads as "ab". Length 0 is
    // an empty text with no zero byte behind it.
    if (n > static_cast<size_t>(m_end - m_p) || m_p[n - 1] != 0) return false;
    s = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(m_p), n - 1));
    m_p += n;
    return true;
  }
  // A table's rows and values up to its closing record; depth counts nesting.
  bool Table(int depth) {
    // Each nested table costs a recursive call, so the limit keeps a blob from exhausting the
    // stack.
    if (depth > CvbaParamTree::kMaxDepth) return false;
    for (;;) {
      BYTE code = 0;
      int index = 0;
      std::u16string text;
      if (!Byte(code)) return false;
      switch (code) {
        case 3:
          return true;
        case 4:
        case 1:
        case 6:
          if (!Index(index)) return false;
          break;
        case 5:
          if (!Index(index) || !String(text)) return false;
          break;
        case 2:
          if (!Index(index) || !Table(depth + 1)) return false;
          break;
        default:
          return false;
      }
    }
  }

 private:
  const BYTE* m_p;
  const BYTE* m_end;
};

}  // namespace

// Digits are taken as a one-based position, so a column named "7" can't be found by that name.
// Names are searched from the last hit onwards, wrapping round: with four columns and cursor 2 the
// order is 2, 3, 0, 1. Returns 0 when nothing fits.
int CvbaSchemaStruct::Find(const std::u16string& id) {
  long n = 0;
  if (WholeNumber(id, n)) return n >= 1 && static_cast<size_t>(n) <= columns.size() ? static_cast<int>(n) : 0;
  size_t count = columns.size();
  for (size_t k = 0; k < count; ++k) {
    size_t i = (cursor + k) % count;
    if (SameTextNoCase(columns[i].name, id)) {
      cursor = i;
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// Pointers obtained from Struct or RowOf dangle after this.
void CvbaParamTree::Clear() {
  m_values.clear();
  m_structs.clear();
}

void CvbaParamTree::InitValue(CvbaParamValue& v, const CvbaSchemaColumn& column) {
  v.text.clear();
  v.table.reset();
  if (column.structure != 0) {
    // The table starts without rows, so a structure whose column refers back to itself doesn't
    // recurse here.
    v.table = std::make_unique<CvbaParamTable>();
    v.table->structure = column.structure;
  }
}

void CvbaParamTree::Load(const std::u16string& record) {
  Clear();
  std::vector<std::u16string> attrs = Split(record, u'\x0001');
  if (attrs.size() < 14) {
    // An empty structure 0 keeps m_structs[0] present for WriteBlob.
    m_structs.push_back(CvbaSchemaStruct{});
    return;
  }
  for (size_t a = 13; a < attrs.size(); ++a) {
    CvbaSchemaStruct s;
    // Index 13 holds the parameters themselves as structure 0; index 15 becomes structure 2, the
    // number a column refers to.
    s.number = static_cast<int>(a - 13);
    s.columns = Columns(attrs[a]);
    m_structs.push_back(std::move(s));
  }
  m_values.resize(m_structs[0].columns.size());
  for (size_t i = 0; i < m_values.size(); ++i) InitValue(m_values[i], m_structs[0].columns[i]);
}

CvbaSchemaStruct* CvbaParamTree::Struct(int number) {
  return number >= 0 && static_cast<size_t>(number) < m_structs.size() ? &m_structs[static_cast<size_t>(number)]
                                                                       : nullptr;
}

// Rows count from 1. With grow, the gap is filled too: asking for row 5 of a table with two rows
// adds 3, 4 and 5.
CvbaParamRow* CvbaParamTree::RowOf(CvbaParamTable& table, size_t n, bool grow) {
  if (n == 0 || n > kMaxRows) return nullptr;
  if (n > table.rows.size()) {
    CvbaSchemaStruct* s = grow ? Struct(table.structure) : nullptr;
    if (!s) return nullptr;
    while (table.rows.size() < n) {
      auto row = std::make_unique<CvbaParamRow>();
      row->values.resize(s->columns.size());
      for (size_t c = 0; c < s->columns.size(); ++c) InitValue(row->values[c], s->columns[c]);
      table.rows.push_back(std::move(row));
    }
  }
  return table.rows[n - 1].get();
}

void CvbaParamTree::WriteTable(CvbaParamTable& table, CbyteBuf& out) {
  for (size_t r = 0; r < table.rows.size(); ++r) {
    CvbaParamRow& row = *table.rows[r];
    if (row.values.empty()) continue;
    // Written even if all the row's cells are empty, so the row itself still shows in the blob.
    out.WriteRawByte(4);
    out.WriteShort(static_cast<int>(r));
    for (size_t c = 0; c < row.values.size(); ++c) {
      CvbaParamValue& v = row.values[c];
      if (v.table) {
        if (v.table->rows.empty()) continue;
        out.WriteRawByte(2);
        out.WriteShort(static_cast<int>(c));
        WriteTable(*v.table, out);
      } else if (!v.text.empty()) {
        out.WriteRawByte(5);
        out.WriteShort(static_cast<int>(c));
        out.WriteString(v.text.c_str());
      }
    }
  }
  // Ends this table, so that the records after it belong to the enclosing level. The top level has
  // no such mark and ends with the data.
  out.WriteRawByte(3);
}

void CvbaParamTree::WriteBlob(int kind, CbyteBuf& out) {
  out.Empty();
  if (m_structs.empty()) return;
  std::vector<CvbaSchemaColumn>& params = m_structs[0].columns;
  for (size_t i = 0; i < params.size(); ++i) {
    // Marks precede all values. A disabled parameter's value is still written below.
    bool mark = (kind == 102 && params[i].disabled) || (kind == 100 && params[i].keyField);
    if (!mark) continue;
    out.WriteRawByte(kind == 102 ? 1 : 6);
    out.WriteShort(static_cast<int>(i));
  }
  for (size_t i = 0; i < m_values.size(); ++i) {
    CvbaParamValue& v = m_values[i];
    if (v.table) {
      if (v.table->rows.empty()) continue;
      out.WriteRawByte(2);
      out.WriteShort(static_cast<int>(i));
      WriteTable(*v.table, out);
    } else if (!v.text.empty()) {
      out.WriteRawByte(5);
      out.WriteShort(static_cast<int>(i));
      out.WriteString(v.text.c_str());
    }
  }
}

// All or nothing: scalars stays empty unless the whole blob parses. Null or empty data succeeds
// with no scalars. Indexes are zero-based and not compared with the tree here, and repeated ones
// are kept in blob order.
bool CvbaParamTree::ReadReply(const BYTE* data, size_t length, std::vector<std::pair<int, std::u16string>>& scalars) {
  scalars.clear();
  ReplyReader in(data, data ? length : 0);
  std::vector<std::pair<int, std::u16string>> found;
  while (!in.AtEnd()) {
    BYTE code = 0;
    int index = 0;
    std::u16string text;
    in.Byte(code);
    bool ok = false;
    switch (code) {
      case 1:
      case 6:
        ok = in.Index(index);
        break;
      case 5:
        ok = in.Index(index) && in.String(text);
        if (ok) found.emplace_back(index, std::move(text));
        break;
      case 2:
        // A table's records, however they look inside, are its own: they
        // never reach the parameters' scalars.
        ok = in.Index(index) && in.Table(1);
        break;
      // Row starts (4) and table ends (3) are valid only inside a table, so at this level they
      // fail the reply.
      default:
        break;
    }
    if (!ok) return false;
  }
  scalars = std::move(found);
  return true;
}
