// The small element model of the call log: an element with its attributes
// and child elements in insertion order, written as text without
// indentation, every line ended by CR LF. Names compare without regard to
// case. Element and attribute names come from the caller's parameter and
// column names, so they are made into XML names when written: a unit that a
// name may not hold (or may not start with) is written as "_xHHHH_", its
// code in four hexadecimal digits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/CstrBuf.h"
#include "localdb/CioSchemaForms.h"

class CioXmlAttr {
 public:
  CioXmlAttr(const WCHAR* name, const WCHAR* value) : m_name(name ? name : u""), m_value(value ? value : u"") {}
  virtual ~CioXmlAttr() = default;
  const std::u16string& Name() const { return m_name; }
  const std::u16string& Value() const { return m_value; }
  void SetValue(const WCHAR* value) { m_value = value ? value : u""; }

 private:
  std::u16string m_name;
  std::u16string m_value;
};

class CioXmlLog {
 public:
  explicit CioXmlLog(const WCHAR* name) : m_name(name ? name : u"") {}
  virtual ~CioXmlLog() = default;
  CioXmlLog(const CioXmlLog&) = delete;
  CioXmlLog& operator=(const CioXmlLog&) = delete;

  // Appends without looking for an existing one; false when the name is empty.
  bool AddAttribute(const WCHAR* name, const WCHAR* value);
  // The first attribute of the name; made (without a value) when `create`.
  bool FindAttribute(const WCHAR* name, CioXmlAttr** attribute, bool create);
  // An empty value is replaced by `defaultValue` when one is given.
  void SetAttribute(const WCHAR* name, const WCHAR* value, const WCHAR* defaultValue = nullptr);
  // Appends a child; an empty name gives none (null out).
  bool AddChild(const WCHAR* name, CioXmlLog** element);
  // The first direct child of the name; made when `create`.
  bool FindChild(const WCHAR* name, CioXmlLog** element, bool create);
  // The element and its subtree; an element without a name writes nothing.
  void Write(CstrBuf& out) const;
  // A whole document: a document type declaring the mark entities, then the
  // element. Without the declarations "&am;" and its kin are undefined and
  // any value holding a mark would make the entry unreadable XML.
  void WriteDocument(CstrBuf& out) const;

  const std::u16string& Name() const { return m_name; }
  size_t ChildCount() const { return m_children.size(); }

  // The log of an embedded call: root Function (Name, Time) with Input (the
  // kind 5 values by their parameter's name), Output (each parameter that is
  // not a pure input and for which `output` gives a text) and, when the result
  // has columns, Recordset with Row1, Row2 ... holding one element per column.
  // Every 100 rows the thread's messages are served; a quit ends the rows
  // there. Null when an input names no parameter of the schema (no entry).
  static std::unique_ptr<CioXmlLog> CallDocument(const WCHAR* funcName,
                                                 const std::vector<CioSchemaForms::Param>& defs,
                                                 const std::vector<CioSchemaForms::ValueItem>& inputs,
                                                 const std::function<bool(size_t, CstrBuf&)>& output,
                                                 const WCHAR* columns, const WCHAR* rows);

  // An attribute value with the marks U+0001 to U+0004 and " & < > as
  // entities; units no XML text may hold become U+FFFD's reference.
  static void AppendEscaped(CstrBuf& out, const std::u16string& value);
  // A name as XML accepts it (empty stays empty).
  static std::u16string XmlName(const std::u16string& name);

 private:
  std::u16string m_name;
  std::vector<std::unique_ptr<CioXmlAttr>> m_attrs;
  std::vector<std::unique_ptr<CioXmlLog>> m_children;
};
