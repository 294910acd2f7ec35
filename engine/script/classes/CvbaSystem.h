// SYS: the engine's system settings and stores for scripts: the system
// properties of the application database, free-form property records scripts
// keep for themselves ("PROP_" + key), the fields of the configured data
// connections, the provider connection object behind a data connection, the
// host's user list, a message to another device, and a few engine switches.
#pragma once

#include "engine/script/CvbaConnUse.h"
#include "engine/script/CvbaObject.h"

class CvbaSystem : public vx::DispatchObject<CvbaSystem>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  // Record ids are built in 256 units: longer keys are refused.
  static constexpr size_t kMaxKeyLength = 250;

  CvbaSystem();

  HRESULT ConnectionProperty(VARIANT* source, LONG propertyId, VARIANT* out);
  HRESULT DeleteProperty(VARIANT* key, VARIANT* id);
  HRESULT EnvironmentProperty(VARIANT* propertyId, VARIANT* out);
  HRESULT GetConnection(VARIANT* source, IDispatch** out);
  HRESULT GetProperty(VARIANT* key, VARIANT* id, VARIANT* out);
  HRESULT SendMessage(SHORT devNo, BSTR msg);
  HRESULT SetProperty(VARIANT* key, VARIANT* id, VARIANT* value);
  HRESULT UserList(VARIANT_BOOL onlyLoggedIn, BSTR* out);
  HRESULT ValidateWinUser(BSTR domain, BSTR user, BSTR password, VARIANT_BOOL* out);
  HRESULT DisableTimeout(VARIANT_BOOL value);
  HRESULT UsePixels(VARIANT_BOOL value);
  HRESULT put_CheckBoxNoClickFromCode(VARIANT_BOOL value);
  HRESULT SelectKeyboard(BSTR keyboard);
  HRESULT SetProcOptionFields(BSTR table, VARIANT* program, VARIANT* version, VARIANT* data);

  // For the engine's own callers, not published to scripts: an object record
  // of the application database by table kind and id (empty when missing),
  // and the ids of a table's objects a where text selects.
  HRESULT ReadObjectRecord(LONG kind, BSTR id, BSTR* record);
  HRESULT SelectObjectIds(LONG kind, BSTR where, BSTR* list);

  // A property record's text with the id set to the value, or the id removed
  // (value null); false when nothing changes.
  static bool EditPropertyRecord(std::u16string& record, const std::u16string& id, const std::u16string* value);
  // The value of an id in a property record, empty when none.
  static std::u16string PropertyOf(const std::u16string& record, const std::u16string& id);

  LONG LastElapsed() const { return m_nLastElapsed; }

 private:
  // Key and id of a property member as texts; false when one cannot be read,
  // holds a record mark or the key is too long.
  bool PropertyArgs(VARIANT* key, VARIANT* id, std::u16string& recordId, std::u16string& idText);
  void ReadRecord(const std::u16string& id, std::u16string& text);
  // The connection a Source argument names (number or source name), else null.
  CioDataConn* SourceConnection(VARIANT* source, int& index);

  LONG m_nDbTraceThreshold = 0, m_nErpTraceThreshold = 0, m_nWebTraceThreshold = 0;
  LONG m_nLastElapsed = 0;
  CmTraceInfo m_TraceInfo;
};
