// The parsed form of a DispInterface, built once per description and kept for
// the process. It owns copies of every name and the FUNCDESCs the type
// information hands out, so nothing in it points into the (possibly
// unloadable) module that declared the table, except the member entries used
// to call that module's own live objects. Internal to platform/com.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/kernel/Library.h"

namespace vx {

struct ParsedParam {
  std::u16string name;
  VARTYPE vt = VT_VARIANT;
  bool optional = false;
  bool byRef = false;
  bool paramArray = false;
  bool hasDefault = false;
  VARIANT def{};  // the default, already of type vt (for Variant: of its literal's type)
};

struct ParsedMember {
  const DispMember* entry = nullptr;
  DISPID id = 0;
  DispKind kind = DispKind::Method;
  std::u16string name;
  std::vector<ParsedParam> params;  // a put's value is the last
  VARTYPE resultVt = VT_EMPTY;      // VT_EMPTY: no result
  bool hasParamArray = false;
  // Type information.
  FUNCDESC fd{};
  std::vector<ELEMDESC> elems;
  std::vector<TYPEDESC> pointees;
  std::vector<PARAMDESCEX> defaults;
  TYPEDESC resultPointee{};
};

struct DispTable {
  GUID iid{};
  std::u16string name;
  std::u16string doc;
  WORD typeFlags = 0;
  std::vector<ParsedMember> members;
  std::u16string error;  // the first problem found, empty when the table is sound

  ~DispTable();
  const ParsedMember* Find(DISPID id, WORD flags) const;
  const ParsedMember* FindByName(const WCHAR* name) const;
};

// The table of a description (built on first use, kept while its module is loaded).
const DispTable& GetDispTable(const DispInterface& itf);
std::shared_ptr<const DispTable> GetDispTableShared(const DispInterface& itf);
// Frees a library and drops what was built from descriptions inside it once
// it has really left the process, so that another module mapped at the same
// addresses later starts afresh. A library that stays mapped (the program
// also links it, or someone else loaded it too) keeps its tables and type
// information: objects of it still in use go on finding the same ones.
// Objects handed out keep their own copies.
void FreeLibraryAndDescriptions(HMODULE module);
// The cache keys of type information built from descriptions inside a module,
// and dropping them (TypeInfo.cpp).
void TypeInfoKeysOf(HMODULE module, std::vector<const void*>* keys);
void ForgetTypeInfo(const std::vector<const void*>& keys);
// GetIDsOfNames over a table: member name first, then parameter names (positions).
HRESULT IdsFromTable(const DispTable& t, LPOLESTR* names, UINT count, DISPID* ids);

}  // namespace vx
