// The device's settings editor: a full-window child of the main frame that
// shows the system records (EnvProps, Hosts, DataConn1, SystemProps) as a
// tree of touch-operated pages. Each accepted change is written back at once
// through the owner: the item's field is set in the dialog's copy of its
// record and the whole record is written.
//
// Contract:
// - Open(owner window) makes the window, reads the records and shows the
//   root; the title bar's left end goes back (at the top level it asks "Do
//   you want to exit?", and Yes tells the owner OnConfigurationSaved), its
//   right end adds a server entry, a system property or a list option, or
//   deletes the open entry.
// - Taps (pen up within 250 ms on the row it went down on) open pages,
//   toggle checks and switches, select options and open the value editor,
//   which validates numbers by the item's kind and range before anything is
//   written. A drag scrolls the list.
// - UI thread only; the value editor and the questions run nested loops.
#pragma once

#include <memory>
#include <vector>

#include "client/ui/CuiDialogs.h"

// What the configuration dialog asks of its owner.
class IappConfigHost {
 public:
  virtual ~IappConfigHost() = default;
  // The user left the dialog: the owner closes it and applies the settings.
  virtual void OnConfigurationSaved() = 0;
  // A system record; an absent row is an empty text.
  virtual bool ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) = 0;
  // The ids of every object of a kind, in id order, separated by U+0001.
  virtual void SelectRecords(LONG kind, CstrBuf& out) = 0;
  virtual void OnLanguageChanged() {}
  virtual bool WriteRecordRaw(LONG kind, const WCHAR* id, const WCHAR* text) = 0;
  // A question or a message (the client's message box); the button's id.
  virtual int AskUser(const WCHAR* text, const WCHAR* caption, UINT type) = 0;
  // The stored (hexadecimal) form of a password and back.
  virtual bool EncodePassword(const WCHAR* plain, CstrBuf& hex) = 0;
  virtual bool DecodePassword(const WCHAR* hex, CstrBuf& plain) = 0;
  // The application engine is installed beside the program.
  virtual bool IsEngineInstalled() const = 0;
};

class CuiConfigDialog;

// One row of the tree: a page, a header, an entry, a setting or an option.
class CuiPropItem {
 public:
  enum Kind : int {
    kRoot = 0,
    kHeader = 1,
    kPage = 2,
    kPageAdd = 3,
    kEntry = 4,
    kCheck = 5,
    kSwitch = 6,
    kText = 7,
    kPassword = 8,
    kInteger = 9,
    kNumber = 10,
    kNumberAbove = 11,
    kChoice = 13,
    kEditableChoice = 14,
    kTextOption = 15,
    kCodedChoice = 16,
    kCodeOption = 17,
  };
  CuiPropItem(CuiConfigDialog* dialog, CuiPropItem* parent, int kind, int id, int entry)
      : kind(kind), id(id), entry(entry), dialog(dialog), parent(parent) {}

  CuiPropItem* AddPage(int kind, int id, int entry, const WCHAR* caption);
  CuiPropItem* AddProperty(int kind, int id, int entry, const WCHAR* caption, int minimum = 0, int maximum = 0);
  CuiPropItem* AddOption(const WCHAR* text);
  CuiPropItem* AddCodeOption(int code, const WCHAR* name, bool showCode);

  // The shown text from the value (choices take their matching option).
  void FormatValue();
  // Checks and switches: "1" <-> "0", then saved.
  void Toggle();
  // An option: its value becomes the parent's, which is saved.
  void SelectOption();
  // Kinds 9 to 11: the text must be a number in range; a refusal is told.
  bool Validate(const WCHAR* text);
  int SelectedIndex() const;
  bool IsTrue() const;
  CuiPropItem* FindById(int id, int entry);

  int kind, id, entry;
  int minimum = 0, maximum = 0;
  bool codeFlag = false;
  RECT rect{};
  CstrBuf caption, shown, value;
  std::vector<std::unique_ptr<CuiPropItem>> children;
  CuiConfigDialog* dialog;
  CuiPropItem* parent;
};

// The small popup in which a value is typed.
class CuiValueEditor : public CuiDialogFrame {
 public:
  using CuiDialogFrame::CuiDialogFrame;
  // Edits the item's value; true when a valid value was accepted (it is then
  // the item's value and has been saved).
  bool Edit(CuiPropItem* item, HWND* parent);

 private:
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnKey(CuiEditBox& box, WCHAR key);
  void OnDestroyed() override { m_box.Close(); }

  CuiEditBox m_box;
  CuiPropItem* m_pItem = nullptr;
  bool m_bAccepted = false;
};

class CuiConfigDialog {
 public:
  CuiConfigDialog(IappConfigHost* owner, CuiTheme* theme) : m_pOwner(owner), m_pTheme(theme), m_editor(&m_hWnd, theme) {}
  CuiConfigDialog(const CuiConfigDialog&) = delete;
  CuiConfigDialog& operator=(const CuiConfigDialog&) = delete;
  ~CuiConfigDialog() { Close(); }

  bool Open(HWND owner);
  void Close();
  bool IsOpen() const { return m_hWnd != nullptr; }
  HWND Handle() const { return m_hWnd; }

  // The tree as it is now (tests and the headless run look at it).
  CuiPropItem* Current() const { return m_stack.empty() ? nullptr : m_stack.back(); }
  CuiPropItem* Root() { return &m_root; }
  // The child row under a point of the window, or null.
  CuiPropItem* RowAt(int x, int y);
  int ScrollOffset() const { return m_nScroll; }

  // The items' reading and writing of their record fields.
  void ReadItem(CuiPropItem& item);
  void FillChoices(CuiPropItem& item);
  // False (nothing written) when the value cannot be stored.
  bool SaveItem(CuiPropItem& item);
  IappConfigHost* Owner() const { return m_pOwner; }
  CuiTheme* Theme() const { return m_pTheme; }
  HWND* WindowSlot() { return &m_hWnd; }
  const CstrBuf& Record(int which) const { return m_records[which]; }

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void BuildPages();
  void BuildChildren(CuiPropItem& page);
  void Activate(CuiPropItem* item);
  void GoBack();
  void AskExit();
  void OnTitleAction();
  void Layout();
  void Paint(HDC dc);
  void PaintRow(HDC dc, CuiPropItem& row, bool pressed);
  void Redraw();
  int Scale(double v) const;
  bool TitleHandled(int x, int y);

  IappConfigHost* m_pOwner;
  CuiTheme* m_pTheme;
  HWND m_hWnd = nullptr;
  bool m_bEngine = false;
  bool m_bModal = false;
  CuiPropItem m_root{this, nullptr, CuiPropItem::kRoot, 0, 0};
  std::vector<CuiPropItem*> m_stack;  // the root first, the current page last
  CuiPropItem* m_pPressed = nullptr;
  CstrBuf m_records[4];  // EnvProps, Hosts, DataConn1, SystemProps
  DWORD m_dwPenDown = 0;
  bool m_bPenDown = false;
  bool m_bDragged = false;
  POINT m_ptDown{}, m_ptLast{};
  int m_nScroll = 0, m_nScrollLimit = 0;
  CuiValueEditor m_editor;
};
