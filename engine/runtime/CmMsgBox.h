// The environment's message box (display mode 4) and input box (display
// mode 3). Both are modal: sent to a graphic client as one record of the
// screen-command stream or drawn on a character terminal, and the engine
// waits in the modal wait until the user answers (a reply record of the
// client, or keys and characters routed here).
#pragma once

#include <memory>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "interfaces/ScreenWire.h"
#include "platform/base/WinTypes.h"

class CmEnvironment;

struct CmMsgButton {
  CstrBuf caption;
  CstrBuf value;
  int column = 0;  // cell of its '['
};

class CmMsgBox {
 public:
  static constexpr BYTE kRecordBox = ScreenWire::kCmdMessageBox;
  static constexpr BYTE kRecordMode = ScreenWire::kCmdDisplayMode;
  static constexpr BYTE kDisplayMode = ScreenWire::kModeMessageBox;
  static constexpr int kCustomSet = 9;
  // The box record counts its own captions in one byte.
  static constexpr int kMaxButtons = 255;

  explicit CmMsgBox(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CmMsgBox() = default;
  CmMsgBox(const CmMsgBox&) = delete;
  CmMsgBox& operator=(const CmMsgBox&) = delete;

  // Shows the box and returns once it is answered (button type: the button
  // set in bits 0..2, the icon above; default button 1-based; custom: a list
  // of bracketed captions such as "[Yes][No]"). Nothing happens while another
  // box is shown or the application is not running.
  void Show(const WCHAR* text, LONG buttonType, LONG defaultButton, const WCHAR* custom, const WCHAR* caption);
  // A box would show now: the application runs, the client is active and no box is shown.
  bool CanShow() const;
  // The box that tells the user data collection is suspended; it ends by
  // EndSuspensionBox as well as by the user's answer.
  void ShowSuspension(const WCHAR* text);
  // Collection resumed: ends the wait of the suspension's box, as an answer
  // would. Another box shown (the script's) is the user's to answer.
  void EndSuspensionBox() {
    if (m_bBusy && m_bSuspension) End();
  }
  const WCHAR* ResultText() const { return m_strResult.GetText(); }
  LONG Result() const { return m_nResult; }

  // Resets the box for a new message.
  void Title();
  // Builds the buttons of the set (or of the custom list) and centres them.
  void SetButtons(const WCHAR* custom);
  void Refresh(bool full, bool force);
  void ProcessKey(LONG key, bool shift);
  void ProcessChar(WCHAR c);
  void Click(LONG index);
  // The client's answer record: the button, then the key that chose it.
  void Answer(LONG button, LONG key);
  void TakeResult();

  BYTE Sequence() const { return m_nSequence; }
  bool Busy() const { return m_bBusy; }
  bool Done() const { return m_bDone; }
  int ButtonSet() const { return m_nButtonSet; }
  int Selected() const { return m_nSelected; }
  BYTE IconBits() const { return static_cast<BYTE>(m_nIcon & 0xFF); }
  const WCHAR* TitleText() const { return m_strTitle.GetText(); }
  const WCHAR* Text() const { return m_strText.GetText(); }
  const std::vector<std::unique_ptr<CmMsgButton>>& Buttons() const { return m_Buttons; }
  CbyteBuf& Output() { return m_Output; }

 private:
  void SendGui(bool full);
  void DrawText(bool full);
  void DrawButton(int index, bool selected);
  void Move(int step);
  // Answered on the button selected now; nothing behind the answer chooses again.
  void End();

  CmEnvironment* m_pEnv;
  BYTE m_nSequence = 0;
  LONG m_nPrevMode = ScreenWire::kModeForm;
  int m_nLastButton = -1;
  int m_nOffset = 0;
  int m_nButtonRow = 0;
  int m_nButtonSet = 0;
  int m_nSelected = 0;
  DWORD m_nIcon = 0;
  int m_nWidth = 0;  // cells; never set, so buttons start at column 0
  LONG m_nResult = 0;
  bool m_bBusy = false;
  bool m_bSuspension = false;  // the box shown tells of suspended collection
  bool m_bCut = false;  // the custom list held more captions than are kept
  CstrBuf m_strTitle;
  CstrBuf m_strText;
  std::vector<std::unique_ptr<CmMsgButton>> m_Buttons;
  CstrBuf m_strResult;
  bool m_bDone = false;
  int m_nAnswered = -1;  // the button selected when the answer came
  CbyteBuf m_Output;
};

class CmInputBox {
 public:
  static constexpr BYTE kRecordMode = ScreenWire::kCmdDisplayMode;
  static constexpr BYTE kDisplayMode = ScreenWire::kModeInput;

  explicit CmInputBox(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CmInputBox() = default;
  CmInputBox(const CmInputBox&) = delete;
  CmInputBox& operator=(const CmInputBox&) = delete;

  // Collects a line at (column, row) in script units; maxLength 0: unlimited.
  // Returns once answered, the answer in `answer` when given and in Answer().
  // A box asked while one waits (by an event run in its wait) is a box of its
  // own: the one under it gets back its place, text and sequence when it
  // ends, and Answer() is then that one's again.
  void Show(LONG column, LONG row, LONG maxLength, CstrBuf* answer = nullptr);
  const WCHAR* Answer() const { return m_strAnswer.GetText(); }

  // Draws the text typed; full: on a terminal the form under the box and the
  // box's question first, as a box shown over this one left the screen.
  void Refresh(bool full);
  void ProcessKey(LONG key, bool shift);
  void ProcessChar(WCHAR c);
  // Appends a character (the caller draws).
  void AddChar(WCHAR c);
  void Backspace();
  // The client's answer record.
  void SetAnswer(const WCHAR* text);

  BYTE Sequence() const { return m_nSequence; }
  bool Done() const { return m_bDone; }
  // A box waits in its modal wait for the client's answer.
  bool Shown() const { return m_bShown; }
  CbyteBuf& Output() { return m_Output; }

 private:
  // What one box asked and holds; a box shown over another keeps the one
  // under it here while it waits.
  struct State {
    BYTE sequence = 0;
    LONG column = 0, row = 0;
    LONG maxLength = 0;
    int drawnLength = 0;
    bool erase = false;
    bool done = false;
    bool shown = false;
    CstrBuf answer;
    CstrBuf answered;
    CbyteBuf question;
  };
  std::unique_ptr<State> TakeState();
  void PutState(State& state);
  void ShowOne(LONG column, LONG row, LONG maxLength);
  void SendGui();
  void DrawText(bool full);
  // Ends the input with `answer`, or with the text typed when null; the
  // first end stands, whatever comes behind it.
  void Finish(const WCHAR* answer);

  CmEnvironment* m_pEnv;
  BYTE m_nIssued = 0;  // the sequence given to the last box asked
  BYTE m_nSequence = 0;
  LONG m_nColumn = 0, m_nRow = 0;
  LONG m_nMaxLength = 0;
  int m_nDrawnLength = 0;
  bool m_bErase = false;
  bool m_bShown = false;  // a box waits for its answer
  CstrBuf m_strAnswer;
  bool m_bDone = false;
  CstrBuf m_strAnswered;  // the answer as it ended the input
  // What the script wrote to the Screen object before asking: drawn again
  // with the box on a terminal.
  CbyteBuf m_Question;
  CbyteBuf m_Output;
};
