// A prompt is the engine's end of one screen field of the current form: the
// form itself, a text box, a label, a button and so on. CmPrompt holds what
// every field type shares (numbers, visibility, the label and field
// appearance blocks, caption, the value being edited, the queue of changed
// properties), reads its design, answers and accepts properties by id, lays
// itself out against the form by its anchors, validates entered values through
// the script events, draws itself on character terminals, and writes its
// control definition and property updates into the screen-command stream.
//
// The form manager makes one per field through CreatePrompt and owns them.
// Everything runs on the engine's thread; no operation throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "common/CbyteBuf.h"
#include "common/CdynBuf.h"
#include "common/CmPropValue.h"
#include "common/CstrBuf.h"
#include "interfaces/ScreenWire.h"
#include "platform/base/WinTypes.h"
#include "platform/gdi/Gdi.h"
#include "platform/com/ComObject.h"

class CmScreenHost;
class CmTermWriter;
struct CmThemeFont;

// One appearance block (label or field part) with what the engine keeps
// beside the wire values.
struct CmAppearance : ScreenWire::ScreenBlock {
  bool changed = false;           // anchors run again, terminals redraw
  RECT laid = {0, 0, 0, 0};       // after anchoring: left, top, right, bottom
  const CmThemeFont* font = nullptr;  // the theme's, fetched on first need
};

class CmPrompt {
 public:
  // Invalidate bits.
  enum : int {
    kLabelChanged = 1,
    kFieldChanged = 2,
    kValueChanged = 4,
    kListDataChanged = 0x10,
    kRowIndexChanged = 0x20,
  };
  // Flag of a property value: the caller wants bytes (PROP_LIST_DATA as the
  // list block rather than the list text).
  static constexpr DWORD kWantsBytes = 0x40000000;
  // Geometry accepted by property is kept within what the stream can carry.
  static constexpr LONG kMinCoord = -32768;
  static constexpr LONG kMaxCoord = 32767;

  CmPrompt(int fieldType, CmScreenHost* host);
  virtual ~CmPrompt();
  CmPrompt(const CmPrompt&) = delete;
  CmPrompt& operator=(const CmPrompt&) = delete;

  // ---- Operations the field types replace ----
  virtual void InsertChar(WCHAR c, bool silent);
  virtual void Backspace(bool silent);
  // False when display only, or when invisible and not forced; false for
  // forms, images, buttons, labels and frames.
  virtual bool CanFocus(bool force);
  virtual void Select(int row, int column);
  // Virtual keys arrive as 0x10000 + code and may be replaced in place; true
  // when the key was taken.
  virtual bool PreTranslateKey(LONG& key, bool shift, LONG previousKey);
  virtual void DeleteSelection(bool silent);
  // Full: the control definition with the type's data; else the queued changes.
  virtual void Serialize(CbyteBuf& stream, bool full);
  virtual void DrawText(CmTermWriter& writer, bool force);
  // Empties the stored value (the check box resets to its default with reset).
  virtual void ClearValue(bool reset);
  virtual void GetSelection(int& start, int& length);
  virtual bool GetProperty(int id, int index, int subIndex, CmPropValue& value);
  virtual const WCHAR* GetValue();
  virtual void CreateScriptObject(int promptNumber);
  // Field id and field number from the stored field record.
  virtual void LoadFieldRef(CdynBuf& record);
  virtual void ReloadDesign();
  virtual void KeyDown(int virtualKey, bool shift);
  virtual void KeyPress(WCHAR c, int flag);
  // A character typed on the prompt, before the environment handles it
  // (the client's key and character records); nothing in the base.
  virtual void OnChar(WCHAR c, int flag);
  // Empties the change queue and clears both changed flags.
  virtual void ResetLayout();
  virtual void ReloadValue();
  virtual void SetChecked(bool value, bool noEvents, bool silent);
  virtual void LoadDefaultValue(bool& result);
  virtual bool SetProperty(int id, int index, int subIndex, const CmPropValue& value);
  // length -1: up to the end.
  virtual void SetEditText(const WCHAR* text, int length);
  virtual void SetSelection(int startRow, int startColumn, int endRow, int endColumn, bool silent);
  virtual void SetValue(const WCHAR* text, bool silent);
  virtual void SetCellText(const WCHAR* text, int row, int column);
  virtual void ApplyFieldAnchors();
  virtual void ApplyLabelAnchors();
  // True when the value is accepted.
  virtual bool Validate();
  virtual void OnValueChanged();
  virtual int EnterKey(int key, int flag);

  // ---- Shared operations ----
  // Design pixels to display units: 8 pixels a column and 22 a row on
  // character terminals (truncated toward zero), unchanged elsewhere.
  int ScaleX(int value);
  int ScaleY(int value);
  // Numbers of a design held as a property of the same meaning is held
  // (ClampCoord), whatever the design says: a design never wraps on the wire.
  // DesignX and DesignY are coordinates, scaled to cells on terminals first.
  LONG DesignCoord(CdynBuf& c, LONG def = 0);
  LONG DesignX(CdynBuf& c, LONG def = 0);
  LONG DesignY(CdynBuf& c, LONG def = 0);
  // Design numbers in a row, each read by DesignCoord with its default.
  void ReadDesignCoords(CdynBuf& c, std::initializer_list<std::pair<LONG*, LONG>> fields);
  void UpdateAnchorDistances(CmAppearance& block);
  bool QueryProperty(int id, CmPropValue& value);
  LONG GetPropertyLong(int id, int index, int subIndex);
  bool PutProperty(int id, const CmPropValue& value);
  bool SetPropertyBool(int id, bool flag);
  void Invalidate(int flags);
  // Queues (id, index, sub-index) once and marks the screen changed.
  void QueueChange(int id, int index, int subIndex);
  bool GetFieldAttribute();
  void MakeValueSqlSafe();
  void LoadDesign(CdynBuf& cursor);
  SIZE MeasureText(const CmThemeFont* font, const WCHAR* text);
  // The field's font, the theme's when the field has none of its own yet.
  HFONT FieldFont();
  void WriteDefinition(CbyteBuf& stream);
  void WriteChanges(CbyteBuf& stream);
  void WritePropertyUpdate(CbyteBuf& stream, int id, int index, int subIndex);

  // ---- Members ----
  int GetFieldType() const { return m_nFieldType; }
  int GetPromptNumber() const { return m_nPromptNumber; }
  void SetPromptNumber(int n) { m_nPromptNumber = n; }
  int GetFieldNumber() const { return m_nFieldNumber; }
  int GetPage() const { return m_nPage; }
  DWORD GetEvents() const { return m_dwEvents; }
  void SetEvents(DWORD events) { m_dwEvents = events; }
  bool IsVisible() const { return m_bVisible; }
  bool IsDisplayOnly() const { return m_bDisplayOnly; }
  bool IsRequired() const { return m_bRequired; }
  const WCHAR* GetFieldId() const { return m_fieldId.GetText(); }
  const WCHAR* GetCaption() const { return m_caption.GetText(); }
  const WCHAR* GetMessage() const { return m_message.GetText(); }
  CstrBuf& Design() { return m_design; }
  CmAppearance& LabelBlock() { return m_label; }
  CmAppearance& FieldBlock() { return m_field; }
  const CstrBuf& EditText() const { return m_editText; }
  POINT GetCaret() const { return {m_nCaretColumn, m_nCaretRow}; }
  CmScreenHost* Host() const { return m_pHost; }
  IUnknown* GetScriptObject() const { return m_scriptObject.Get(); }
  // The form manager's binding of the prompt's event procedures.
  void SetEventBinding(IUnknown* binding) { m_eventBinding = binding; }
  IUnknown* GetEventBinding() const { return m_eventBinding.Get(); }
  const CbyteBuf& ChangeQueue() const { return m_queue; }

 protected:
  // Each type's own part of the design, read on from where the base stopped.
  virtual void ReadTypeDesign(CdynBuf& cursor);
  // Each type's own data after the common definition.
  virtual void WriteTypeData(CbyteBuf& stream);
  // Whether ReloadDesign runs both anchorings after the design.
  virtual bool AnchorsAfterDesign() { return true; }

  bool IsTerminal();
  bool IsCurrent();
  // After a type stored a property of its own: field block changed, the
  // anchorings, the id queued (unless told not to) and the screen changed.
  void FinishTypeProperty(int id, bool queue);
  // Stores a field value through the form manager.
  void StoreFieldValue(const WCHAR* text);
  // The stored value of the prompt's data field (empty when there is none).
  void ReadFieldValue(CstrBuf& value);
  static LONG ClampCoord(long long v);

  int m_nFieldType;
  CmScreenHost* m_pHost;
  DWORD m_dwEvents = 0;
  int m_nFieldNumber = 0;
  int m_nPromptNumber = 0;
  int m_nPage = 0;
  int m_nZOrder = 0;
  bool m_bDisplayOnly = false;
  bool m_bRequired = false;
  bool m_bVisible = false;
  CstrBuf m_caption;
  CstrBuf m_design;
  CstrBuf m_message;
  CstrBuf m_fieldId;
  CmAppearance m_field;
  CmAppearance m_label;
  vx::ComPtr<IUnknown> m_eventBinding;
  vx::ComPtr<IUnknown> m_scriptObject;
  CbyteBuf m_queue;
  std::unordered_set<uint32_t> m_queued;  // the entries of m_queue
  int m_nCaretColumn = 0;
  int m_nCaretRow = 0;
  CstrBuf m_editText;
  CstrBuf m_scratch;

 private:
  bool GetBaseProperty(int id, CmPropValue& value);
  bool SetBlockProperty(int id, const CmPropValue& value);
  void Anchor(CmAppearance& block, bool isField);
  void WriteUpdateWith(CmPropValue& value, CbyteBuf& stream, int id, int index, int subIndex);

  // The value each queued change is answered into: kept between packets, so
  // that a text property's update reuses the room the last one took.
  CmPropValue m_update;
  bool m_bUpdateInUse = false;
  bool ValidateWith(CstrBuf& value);
  // The value an OnEnter procedure is handed, kept between entries the same way.
  CstrBuf m_entry, m_entryMessage;
  bool m_bEntryInUse = false;
};

// The factory: a new prompt of the class for the field type (a plain text
// box for types it does not know), or null when memory runs out.
CmPrompt* CreatePrompt(int fieldType, CmScreenHost* host);
