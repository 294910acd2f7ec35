// The schema records and binary forms of tables, procedures and processing
// options, and the readers of the forms and value lists the engine passes back.
#include "localdb/CioSchemaForms.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"

namespace {

using Strings = std::vector<std::u16string>;

// Readers that notice data cut short instead of reading defaults.
class FormReader {
 public:
  explicit FormReader(CbyteBuf& buf) : m_buf(buf) {}
  bool Byte(LONG& out) {
    if (m_buf.Remaining() < 1) return false;
    out = m_buf.ReadByte();
    return true;
  }
  bool Bool(bool& out) {
    LONG b = 0;
    if (!Byte(b)) return false;
    out = b != 0;
    return true;
  }
  bool Short(LONG& out) {
    if (m_buf.Remaining() < 2) return false;
    out = m_buf.ReadShort();
    return true;
  }
  bool Int(LONG& out) {
    if (m_buf.Remaining() < 4) return false;
    out = m_buf.ReadLong();
    return true;
  }
  bool String(std::u16string& out) {
    LONG n = 0;
    if (!Int(n)) return false;
    if (n < 0 || n > m_buf.Remaining()) return false;
    // The length was read only to check it against what remains; stepping back its 4 bytes lets
    // ReadString start at the length again.
    m_buf.SetReadPos(m_buf.GetReadPos() - 4);
    const WCHAR* text = m_buf.ReadString(u"");
    out = text ? text : u"";
    return true;
  }

 private:
  CbyteBuf& m_buf;
};

// A schema record under construction: attributes 1 to 6, the names (11) and
// the definitions (14) by number.
struct RecordParts {
  std::u16string attrs[7];
  std::map<int, std::u16string> names;
  std::map<int, Strings> defs;

  // Numbers count from 1: Text() walks from 1 to the highest number, so an entry put under 0 would
  // not reach the record.
  void Put(int number, const std::u16string& name, Strings def) {
    names[number] = name;
    defs[number] = std::move(def);
  }
  std::u16string Text() const {
    std::u16string out;
    auto values = [](const std::map<int, std::u16string>& byNumber) {
      std::u16string v;
      int last = byNumber.empty() ? 0 : byNumber.rbegin()->first;
      // A missing number still gets its value mark, so later values keep their place: names 1 and
      // 3 alone come out as three values, the second one empty.
      for (int i = 1; i <= last; ++i) {
        if (i > 1) v += CmDynArray::kValueMark;
        auto it = byNumber.find(i);
        if (it != byNumber.end()) v += it->second;
      }
      return v;
    };
    std::map<int, std::u16string> joined;
    for (const auto& [n, subs] : defs) {
      std::u16string d;
      for (size_t i = 0; i < subs.size(); ++i) {
        if (i) d += CmDynArray::kSubValueMark;
        d += subs[i];
      }
      joined[n] = d;
    }
    // All 14 attributes get their marks even when empty; Defs() refuses a record with fewer and
    // looks for the definitions in the fourteenth.
    for (int a = 1; a <= 14; ++a) {
      if (a > 1) out += CmDynArray::kAttrMark;
      if (a <= 6) out += attrs[a];
      if (a == 11) out += values(names);
      if (a == 14) out += values(joined);
    }
    return out;
  }
};

std::u16string Num(LONG n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

Strings Definition(size_t size) { return Strings(size, std::u16string()); }

// Sub-value n (from 1) of a definition.
void SetSub(Strings& def, int n, const std::u16string& text) {
  if (def.size() < static_cast<size_t>(n)) def.resize(static_cast<size_t>(n));
  def[static_cast<size_t>(n - 1)] = text;
}

// Fields of a definition as its form reads them.
struct DefFields {
  Strings subs;
  const std::u16string& Text(int n) const {
    static const std::u16string empty;
    return static_cast<size_t>(n) <= subs.size() ? subs[static_cast<size_t>(n - 1)] : empty;
  }
  LONG Int(int n) const {
    const std::u16string& t = Text(n);
    LONG v = 0;
    bool neg = false;
    size_t i = 0;
    if (i < t.size() && t[i] == u'-') {
      neg = true;
      ++i;
    }
    // Stops at the first character that is not a digit: "-5" gives -5, "12a" gives 12, an empty
    // text gives 0.
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) v = v * 10 + (t[i] - u'0');
    return neg ? -v : v;
  }
  // Past the end of the definition a flag reads true; an empty one false.
  bool Flag(int n) const {
    if (static_cast<size_t>(n) > subs.size()) return true;
    return Int(n) != 0;
  }
};

}  // namespace

bool CioSchemaForms::IsDateType(LONG type) { return type == 7 || type == 133 || type == 134 || type == 135; }

// Not the same set as CioProcCall::IsTextParam: 12 counts as text here and 8 does not, there it is
// the other way round.
bool CioSchemaForms::IsTextType(LONG type) {
  return type == 12 || type == 129 || type == 130 || (type >= 200 && type <= 203);
}

// The length later goes through WriteShort into the table form, so only what fits a signed 16-bit
// number is kept: 255 stays 255, while 32768 and -1 become 0.
LONG CioSchemaForms::RecordLength(LONG length) { return length > 0 && length <= 0x7FFF ? length : 0; }

// Reads what TableForm writes, so the order of fields must change in both together. When the data
// is cut short it returns false, and `columns` holds the ones read completely before the cut.
bool CioSchemaForms::ReadTableForm(CbyteBuf& form, std::vector<Column>& columns) {
  columns.clear();
  FormReader r(form);
  LONG lead = 0, n = 0;
  if (!r.Byte(lead) || lead != kTableForm || !r.Int(n) || n < 0) return false;
  for (LONG i = 0; i < n; ++i) {
    Column c;
    if (!r.String(c.name) || !r.String(c.sqlName) || !r.Short(c.maxLength) || !r.Bool(c.use) || !r.String(c.quote) ||
        !r.Bool(c.nullable) || !r.Short(c.dataType) || !r.Bool(c.allowEmpty))
      return false;
    columns.push_back(std::move(c));
  }
  return true;
}

// The counterpart of ProcForm. Here the type comes before the size, while a table form has the
// length first and the type near the end.
bool CioSchemaForms::ReadProcForm(CbyteBuf& form, std::vector<Param>& params) {
  params.clear();
  FormReader r(form);
  LONG lead = 0, n = 0;
  if (!r.Byte(lead) || lead != kProcForm || !r.Int(n) || n < 0) return false;
  for (LONG i = 0; i < n; ++i) {
    Param p;
    if (!r.String(p.name) || !r.Short(p.dataType) || !r.Short(p.size) || !r.Byte(p.precision) || !r.Byte(p.scale) ||
        !r.Byte(p.direction))
      return false;
    params.push_back(std::move(p));
  }
  return true;
}

// Items are appended; the caller's vector is not cleared first. Running out of data where a kind
// is due is the normal end, running out inside an item returns false.
bool CioSchemaForms::ReadValueList(CbyteBuf& list, std::vector<ValueItem>& items) {
  FormReader r(list);
  LONG kind = 0;
  while (r.Byte(kind)) {
    ValueItem item;
    item.kind = static_cast<BYTE>(kind);
    switch (kind) {
      case 1:
      case 2:
      case 4:
      case 6:
        if (!r.Short(item.index)) return false;
        break;
      case 5:
        if (!r.Short(item.index) || !r.String(item.text)) return false;
        break;
      // Other kinds carry no data: the item keeps only its kind, and the next byte is read as the
      // kind of the next item.
      default:
        break;
    }
    items.push_back(std::move(item));
  }
  return true;
}

// Fills attributes 1 to 6 only. Attributes 11 and 14 are present but empty, ready for values such
// as those AddOption puts there.
void CioSchemaForms::StartRecord(CstrBuf& record, const WCHAR* attr1, const WCHAR* sourceName, const WCHAR* attr3,
                                 LONG engineType, BYTE kind) {
  RecordParts parts;
  parts.attrs[1] = attr1 ? attr1 : u"";
  parts.attrs[2] = sourceName ? sourceName : u"";
  parts.attrs[3] = attr3 ? attr3 : u"";
  parts.attrs[4] = Num(engineType);
  parts.attrs[5] = Num(kind);
  parts.attrs[6] = kFormatVersion;
  record.SetText(parts.Text().c_str());
}

void CioSchemaForms::TableRecord(CDBSchema& columns, const Strings& keys, const Source& source, CstrBuf& record) {
  RecordParts parts;
  parts.attrs[1] = source.id;
  parts.attrs[2] = source.sourceName;
  parts.attrs[4] = Num(source.engineType);
  parts.attrs[5] = Num(kTableForm);
  parts.attrs[6] = kFormatVersion;
  CstrBuf name, description;
  LONG type = 0, type2 = 0, length = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
  // The number of a column is its place in the order the schema returns the rows, from 1. It
  // numbers the name and the definition alike, which keeps the two lists parallel.
  for (int n = 1; columns.GetColumns(name, description, type, type2, length, precision, scale, nullable, flags); ++n) {
    std::u16string column = name.GetText() ? name.GetText() : u"";
    // Without a key list the first column is taken as the key; with one, names are compared
    // without regard to case, and several columns can be marked.
    bool key = keys.empty() ? n == 1 : std::any_of(keys.begin(), keys.end(), [&](const std::u16string& k) {
      return WStrCmpI(k.c_str(), column.c_str()) == 0;
    });
    CstrBuf quoted;
    quoted.AppendQuoted(column.c_str());
    const bool date = IsDateType(type);
    Strings def = Definition(28);
    SetSub(def, 1, column);
    SetSub(def, 2, quoted.GetText() ? quoted.GetText() : u"");
    SetSub(def, 3, Num(n));
    SetSub(def, 4, Num(RecordLength(length)));
    SetSub(def, 5, (type == 72 || type == 128 || type == 204 || type == 205) ? u"0" : u"1");
    // The quote that goes around a literal: an apostrophe for text, # for dates when source.access
    // is set and an apostrophe when it is not, nothing for other types.
    SetSub(def, 6, IsTextType(type) ? u"'" : date ? (source.access ? u"#" : u"'") : u"");
    // A date column is recorded as not nullable whatever the schema says; other types keep the
    // schema's number.
    SetSub(def, 7, date ? u"0" : Num(nullable));
    SetSub(def, 8, key ? u"1" : u"0");
    // TableForm sends this type2 as the column's data type. The plain type, which decided the
    // quote and the flags above, is kept in sub-value 28 and is not part of the form.
    SetSub(def, 9, Num(type2));
    SetSub(def, 22, Num(precision));
    SetSub(def, 23, Num(scale));
    SetSub(def, 24, description.GetText() ? description.GetText() : u"");
    SetSub(def, 28, Num(type));
    parts.Put(n, column, std::move(def));
  }
  record.SetText(parts.Text().c_str());
}

// Gives the amount ProcRecord adds to each position so that numbers start at 1: positions 0, 1, 2
// need an offset of 1, positions 1, 2, 3 need 0. The search reads rows from `params`, so
// ProcRecord must be given a rowset that starts at the first row again.
LONG CioSchemaForms::PositionOffset(CDBSchema& params, bool convert) {
  CstrBuf name, description;
  LONG type = 0, type2 = 0, length = 0, precision = 0, scale = 0, paramType = 0, direction = 0, position = 0;
  while (params.GetProcedureParams(name, description, type, type2, length, precision, scale, paramType, direction,
                                   position, convert))
    if (position == 0) return 1;
  return 0;
}

void CioSchemaForms::ProcRecord(CDBSchema& params, LONG offset, bool convert, const Source& source,
                                CstrBuf& record) {
  RecordParts parts;
  parts.attrs[1] = source.id;
  parts.attrs[2] = source.sourceName;
  parts.attrs[4] = Num(source.engineType);
  parts.attrs[5] = Num(kProcForm);
  parts.attrs[6] = kFormatVersion;
  auto put = [&](int number, std::u16string name, const std::u16string& description, LONG type, LONG type2,
                 LONG length, LONG direction, LONG precision, LONG scale, LONG paramType) {
    // Every @ goes, not just a leading one. A name with nothing left is built from its number, so
    // an unnamed parameter 3 becomes Param3.
    name.erase(std::remove(name.begin(), name.end(), u'@'), name.end());
    if (name.empty()) name = u"Param" + Num(number);
    Strings def = Definition(29);
    SetSub(def, 1, name);
    SetSub(def, 3, Num(number));
    SetSub(def, 4, Num(length));
    SetSub(def, 9, Num(type2));
    SetSub(def, 20, Num(direction));
    SetSub(def, 22, Num(precision));
    SetSub(def, 23, Num(scale));
    SetSub(def, 24, description);
    SetSub(def, 28, Num(type));
    SetSub(def, 29, Num(paramType));
    parts.Put(number, name, std::move(def));
  };
  CstrBuf name, description;
  LONG type = 0, type2 = 0, length = 0, precision = 0, scale = 0, paramType = 0, direction = 0, position = 0;
  int highest = 0;
  while (params.GetProcedureParams(name, description, type, type2, length, precision, scale, paramType, direction,
                                   position, convert)) {
    const int number = static_cast<int>(position + offset);
    put(number, name.GetText() ? name.GetText() : u"", description.GetText() ? description.GetText() : u"", type,
        type2, length, direction, precision, scale, paramType);
    // The highest number is tracked instead of the last one, so the two result holders below land
    // after all parameters even if the rows come out of order.
    highest = std::max(highest, number);
  }
  // With parameters 1 to 3 the holders become 4 and 5; with none, 1 and 2. kResultHolder goes in
  // as type2, which ProcForm sends as the data type; by it CioProcCall::Add leaves them out of the
  // command. Direction 2 makes WriteOutputs report them.
  put(highest + 1, u"SP_COLUMNS", u"Procedure Columns", 0, kResultHolder, 0, 2, 0, 0, 2);
  put(highest + 2, u"SP_ROWS", u"Procedure Rows", 0, kResultHolder, 0, 2, 0, 0, 2);
  record.SetText(parts.Text().c_str());
}

// Builds a name by dropping blanks and raising the first letter of each word: "print all pages"
// becomes "PrintAllPages". Letters inside a word keep their case, and a null text gives an empty
// name.
std::u16string CioSchemaForms::OptionIdentifier(const WCHAR* text) {
  std::u16string out;
  bool afterSpace = true;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    const bool space = std::iswspace(static_cast<wint_t>(*p)) != 0;
    if (!space) out += afterSpace ? static_cast<WCHAR>(std::towupper(*p)) : *p;
    else if (*p != u' ') out += *p;  // only blanks go; other white space stays as it was
    afterSpace = space;
  }
  return out;
}

void CioSchemaForms::AddOption(CstrBuf& record, int number, const WCHAR* text, int page, int sequence) {
  std::u16string identifier = OptionIdentifier(text);
  Strings def = Definition(24);
  SetSub(def, 1, identifier);
  SetSub(def, 3, Num(number));
  SetSub(def, 14, Num(page));
  SetSub(def, 15, Num(sequence));
  // The description shows page and sequence before the name: page 2, sequence 3 and "print all"
  // give "[2.3] PrintAll".
  SetSub(def, 24, u"[" + Num(page) + u"." + Num(sequence) + u"] " + identifier);
  std::u16string joined;
  for (size_t i = 0; i < def.size(); ++i) {
    if (i) joined += CmDynArray::kSubValueMark;
    joined += def[i];
  }
  CmDynArray da;
  // Definition and name go under the same value number in attributes 14 and 11, as
  // RecordParts::Put does for whole records. Using a number again replaces the option that was
  // there.
  da.ReplaceValue(record, 14, number, joined.c_str());
  da.ReplaceValue(record, 11, number, identifier.c_str());
}

namespace {
// Definitions that are not empty, split into sub-values.
std::vector<DefFields> Defs(const WCHAR* record) {
  std::vector<DefFields> out;
  Strings attrs = CmDynArray::SplitFields(record ? record : u"", CmDynArray::kAttrMark);
  // A record with too few attributes gives no definitions, so the form writers produce a valid
  // form with a count of 0 and do not fail.
  if (attrs.size() < 14) return out;
  // Empty definitions leave no gap: numbers 1 and 3 alone come out as entries 0 and 1. An index
  // into a form therefore need not be the record's number less one.
  for (const auto& d : CmDynArray::SplitList(attrs[13], CmDynArray::kValueMark))
    if (!d.empty()) out.push_back({CmDynArray::SplitFields(d, CmDynArray::kSubValueMark)});
  return out;
}
}  // namespace

// The count goes first, since ReadTableForm relies on it. After a refused write `ok` stops all
// further ones, and what `out` already holds is then an incomplete form. Sub-value 10 is left
// empty by TableRecord, so its columns get allowEmpty false.
bool CioSchemaForms::TableForm(const WCHAR* record, CbyteBuf& out) {
  std::vector<DefFields> defs = Defs(record);
  bool ok = out.WriteByte(kTableForm) && out.WriteLong(static_cast<LONG>(defs.size()));
  for (const auto& d : defs)
    ok = ok && out.WriteString(d.Text(1).c_str()) && out.WriteString(d.Text(2).c_str()) && out.WriteShort(d.Int(4)) &&
         out.WriteBool(d.Flag(5)) && out.WriteString(d.Text(6).c_str()) && out.WriteBool(d.Flag(7)) &&
         out.WriteShort(d.Int(9)) && out.WriteBool(d.Flag(10));
  return ok;
}

// The parameter's number in sub-value 3 is not sent: a reader knows parameters by their order
// alone, which is also what the index of a kind 5 item counts.
bool CioSchemaForms::ProcForm(const WCHAR* record, CbyteBuf& out) {
  std::vector<DefFields> defs = Defs(record);
  bool ok = out.WriteByte(kProcForm) && out.WriteLong(static_cast<LONG>(defs.size()));
  for (const auto& d : defs)
    ok = ok && out.WriteString(d.Text(1).c_str()) && out.WriteShort(d.Int(9)) && out.WriteShort(d.Int(4)) &&
         out.WriteByte(d.Int(22)) && out.WriteByte(d.Int(23)) && out.WriteByte(d.Int(20));
  return ok;
}

bool CioSchemaForms::OptionsForm(const WCHAR* record, CbyteBuf& out) {
  std::vector<DefFields> defs = Defs(record);
  bool ok = out.WriteByte(kOptionsForm) && out.WriteByte(30) && out.WriteLong(static_cast<LONG>(defs.size()));
  for (size_t i = 0; i < defs.size(); ++i) {
    const auto& d = defs[i];
    // The index sent is the place among the definitions kept, from 0, so option 1 of a record
    // without gaps goes out as 0. AddOption leaves sub-values 19 and 21 empty, and for its options
    // both are written as 0.
    ok = ok && out.WriteString(d.Text(1).c_str()) && out.WriteShort(static_cast<int>(i)) && out.WriteShort(d.Int(14)) &&
         out.WriteShort(d.Int(15)) && out.WriteShort(d.Int(21)) && out.WriteShort(d.Int(19));
  }
  return ok;
}
