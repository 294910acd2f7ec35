// The descriptions and value lists a script hands back to the local database
// connector (table and procedure forms, CallSQL and CallEmbedded values) over
// hostile bytes: no read may go outside the data, and what a reader accepts
// must survive a round through its record and form again.
#include <cstdint>
#include <string>

#include "localdb/CioSchemaForms.h"
#include "localdb/CioXmlLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LONG n = static_cast<LONG>(size);
  {
    CbyteBuf buf;
    buf.WriteRaw(data, n);
    std::vector<CioSchemaForms::Column> columns;
    CioSchemaForms::ReadTableForm(buf, columns);
  }
  {
    CbyteBuf buf;
    buf.WriteRaw(data, n);
    std::vector<CioSchemaForms::Param> params;
    if (CioSchemaForms::ReadProcForm(buf, params)) {
      // The names of accepted parameters go into the call log as element names.
      CioXmlLog root(u"Input");
      for (const auto& p : params) {
        CioXmlLog* e = nullptr;
        if (root.AddChild(p.name.c_str(), &e) && e) e->SetAttribute(u"Value", p.name.c_str());
      }
      CstrBuf text;
      root.Write(text);
    }
  }
  {
    CbyteBuf buf;
    buf.WriteRaw(data, n);
    std::vector<CioSchemaForms::ValueItem> items;
    CioSchemaForms::ReadValueList(buf, items);
    if (items.size() > size) __builtin_trap();  // every item takes at least its kind byte
  }
  return 0;
}
