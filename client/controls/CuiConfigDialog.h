// The device's settings editor: a full-window child of the main frame that
// shows the system records (EnvProps, Hosts, DataConn1, SystemProps) as a
// tree of touch-operated pages. Each accepted change is written back at once
// through the owner: the item's field is set in the dialog's copy of its
// record and the whole record is written.
//
// Contract:
// - Open(owner window) makes the window, reads the records and shows the
//   root; the title bar's left end goes back (at the top level it asks "Do
//   you want to exit?", and Yes tells the owner Leave), its
//   right end adds a server entry, a system property or a list option, or
//   deletes the open entry.
// - Taps (pen up within 250 ms on the row it went down on) open pages,
//   toggle checks and switches, select options and open the value editor,
//   which validates numbers by the item's kind and range before anything is
//   written. A drag scrolls the list, a flick goes on with momentum (the
//   touch tracker, timer 101).
// - A change of language re-translates every caption at once (and the owner
//   re-titles its window in OnTextsChanged); "RTL Display" mirrors the
//   dialog at once; "Scale Display" reloads the images and fonts at the new
//   scale. Icons are the PNG resources 600-637 (id + 1 on a high-resolution
//   display).
// - UI thread only; the value editor and the questions run nested loops.
#pragma once

#include <memory>
#include <vector>

#include "client/controls/CuiTouchTracker.h"
#include "client/ui/CuiDialogs.h"
#include "client/ui/CuiKeyboard.h"
#include "client/ui/CuiMsgBox.h"
#include "common/gdi/CapiImage.h"

// What the configuration dialog asks of its owner: the client program and the
// configuration program each implement it. The record operations do nothing
// here (an owner without records shows every setting at its default).
class CuiConfigHost {
 public:
  virtual ~CuiConfigHost() = default;
  // The user left the dialog: the owner closes it and applies the settings.
  virtual void Leave() {}
  // A system record; an absent row is an empty text.
  virtual bool ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) {
    (void)kind, (void)id;
    out.Empty();
    return false;
  }
  // The ids of every object of a kind, in id order, separated by U+0001.
  virtual void ListObjects(LONG kind, CstrBuf& out) {
    (void)kind;
    out.Empty();
  }
  // The dialog rebuilt its texts (the language changed).
  virtual void OnTextsChanged() {}
  virtual bool WriteRecord(LONG kind, const WCHAR* id, const WCHAR* text) {
    (void)kind, (void)id, (void)text;
    return false;
  }
  // The stored (hexadecimal) form of a password and back; a password the
  // record cannot hold is refused with why in `error`, which the dialog shows.
  virtual bool EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) = 0;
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

  CuiPropItem* AddPage(int kind, int id, int entry, const WCHAR* caption, int iconId = 0);
  // The caption with its translation, which the item's row and title show.
  void SetCaption(const WCHAR* text);
  CuiPropItem* AddProperty(int kind, int id, int entry, const WCHAR* caption, int minimum = 0, int maximum = 0);
  CuiPropItem* AddOption(const WCHAR* text);
  CuiPropItem* AddCodeOption(int code, const WCHAR* name, bool showCode);

  // The shown text from the value (choices take their matching option).
  void FormatValue();
  // After a language change: the translated caption and shown text afresh
  // (children first).
  void RefreshText();
  // The icon images of the item's icon ids at the display's resolution
  // (children too).
  void LoadIcons();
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
  int icon2 = 0, icon = 0;  // resource ids; 0 = none
  CstrBuf caption, translated, shown, value;
  CapiImage image, image2;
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
  // Shows the editor again after a box hid it: the edit box has the focus
  // and the input panel is up, as when it opened.
  void Reshow();

 private:
  void PaintBody(HDC dc) override;
  void OnButton(int code) override;
  void OnKey(CuiEditBox& box, WCHAR key);
  void OnDestroyed() override { m_box.Close(); }

  CuiEditBox m_box;
  CuiPropItem* m_pItem = nullptr;
  bool m_bAccepted = false;
};

// A PNG resource of the program: `id` at normal resolution, id + 1 on a
// high-resolution display unless `exact`; false when it is missing.
bool LoadConfigImage(CapiImage& image, int id, bool exact = false);

class CuiConfigDialog : public IuiScrollTarget, public IappInputHost {
 public:
  static constexpr UINT_PTR kMomentumTimer = 101;
  CuiConfigDialog(CuiConfigHost* owner, CuiTheme* theme)
      : m_pOwner(owner), m_pTheme(theme), m_tracker(this, &m_hWnd), m_editor(&m_hWnd, theme) {
    m_msgBox.SetInputHost(this);
  }
  CuiConfigDialog(const CuiConfigDialog&) = delete;
  CuiConfigDialog& operator=(const CuiConfigDialog&) = delete;
  ~CuiConfigDialog() { Close(); }

  // Create, BuildPages and Show(true).
  bool Open(HWND owner);
  // The child window over the owner's client area.
  bool Create(HWND owner);
  // Reads the records and builds the root and its pages.
  void BuildPages();
  void Show(bool show);
  // Lays the current page out again and repaints (after a size change).
  void Paint() { Layout(); }
  void Redraw();
  void Close();
  // "Do you want to exit?"; Yes tells the owner Leave. Refused while a
  // question or the value editor is up (a close of the window then): the
  // open one keeps the user's answer and the pages it works on.
  void AskExit();
  // A question, refusal or error of the settings in the dialog's own box
  // over its window (texts as shown); only a tap answers it, so that a
  // scanner's Enter never deletes or leaves anything. The dialog is modal
  // meanwhile, and an open value editor is hidden under the box and comes
  // back afterwards with its input panel. The button's id, 0 when the box
  // could not show or was closed.
  int Ask(const WCHAR* text, const WCHAR* caption, UINT type);
  bool IsOpen() const { return m_hWnd != nullptr; }
  HWND Handle() const { return m_hWnd; }

  // The tree as it is now (tests and the headless run look at it).
  CuiPropItem* Current() const { return m_stack.empty() ? nullptr : m_stack.back(); }
  CuiPropItem* Root() { return &m_root; }
  // The child row under a point of the window, or null.
  CuiPropItem* RowAt(int x, int y);
  int ScrollOffset() const { return m_nScroll; }
  int ScrollLimit() const { return m_nScrollLimit; }
  bool IsRightToLeft() const { return m_bRightToLeft; }
  bool IsMomentum() const { return m_bMomentum; }

  // The items' reading and writing of their record fields.
  void ReadItem(CuiPropItem& item);
  void FillChoices(CuiPropItem& item);
  // False (nothing written) when the value cannot be stored.
  bool SaveItem(CuiPropItem& item);
  CuiConfigHost* Owner() const { return m_pOwner; }
  CuiTheme* Theme() const { return m_pTheme; }
  HWND* WindowSlot() { return &m_hWnd; }
  const CstrBuf& Record(int which) const { return m_records[which]; }

  // IappInputHost as the value editor uses it: a mode other than 0 shows the
  // input panel, 0 hides it. The keyboard's other asks have no answer here.
  bool ShowInputPanel(int mode) override;
  bool GetKeyTarget(HWND& target) override {
    target = nullptr;
    return false;
  }
  void InputAreaChanged() override {}

 private:
  template <class T>
  friend LRESULT CALLBACK ObjectWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  // IuiScrollTarget: the touch tracker's drags and momentum.
  bool ScrollBy(int dx, int dy) override;
  bool StartMomentum(bool flick) override;
  void MomentumStep() override;
  void SetRightToLeft(bool on);
  void ApplyScale(const WCHAR* factor);
  void ApplyLanguage(const WCHAR* lcid);
  void LoadTitleImages();
  void BuildChildren(CuiPropItem& page);
  void Activate(CuiPropItem* item);
  void GoBack();
  void OnTitleAction();
  void Layout();
  void Paint(HDC dc);
  void PaintRow(HDC dc, CuiPropItem& row, bool pressed);
  int Scale(double v) const;
  HFONT Font(bool small);
  bool TitleHandled(int x, int y);

  CuiConfigHost* m_pOwner;
  CuiTheme* m_pTheme;
  HWND m_hWnd = nullptr;
  bool m_bEngine = false;
  bool m_bModal = false;
  bool m_bRightToLeft = false;
  bool m_bMomentum = false;
  CuiTouchTracker m_tracker;
  // Overlay, back arrow, add, delete, selected and unselected option.
  CapiImage m_overlay, m_back, m_add, m_delete, m_selected, m_unselected;
  // The dialog's own fonts (10 and 8 points), made again after a scale change.
  CuiFont m_fonts[2];
  CuiPropItem m_root{this, nullptr, CuiPropItem::kRoot, 0, 0};
  std::vector<CuiPropItem*> m_stack;  // the root first, the current page last
  CuiPropItem* m_pPressed = nullptr;
  CstrBuf m_records[4];  // EnvProps, Hosts, DataConn1, SystemProps
  DWORD m_dwPenDown = 0;  // 0: no tap pending
  bool m_bPenDown = false;
  int m_nScroll = 0, m_nScrollLimit = 0;
  CuiValueEditor m_editor;
  // Declared after everything it may draw over: it goes first.
  CuiMsgBox m_msgBox;
};
