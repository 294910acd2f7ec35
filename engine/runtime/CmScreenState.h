// The screen session shared with the client: what the next screen packet must
// carry, the screen sequence the client's replies echo, the counter and link
// mode of the client's last reply, and the commands the Screen and MenuStrip
// objects queue for the next packet. The runtime says what changed through the
// marks below; the client link builds the packet from them and clears them.
// The marks accumulate between packets; only a packet sent clears them.
//
// The environment keeps it rather than the client link: the link is made anew
// by every project start and is absent before it, while forms, events and
// script objects mark the screen all along and the sequence runs on.
//
// Lives on the engine window's thread, as the environment does.
#pragma once

#include "common/CbyteBuf.h"
#include "interfaces/ScreenWire.h"
#include "platform/base/WinTypes.h"

// What the next screen packet carries, as bits of Refresh().
enum CmRefreshBits : LONG {
  kRefreshRebuild = 1,  // the build record and every prompt's definition
  kRefreshUpdate = 2,   // the prompts' changes and the queued output
  kRefreshEnd = 4,      // the screen end record
  kRefreshSession = 8,  // the session records
  // Both: the client is out of step and gets everything again.
  kRefreshResync = kRefreshRebuild | kRefreshSession,
};

class CmScreenState {
 public:
  // ---- What the next packet carries ----
  // Something shown changed: the next packet sends the changes.
  void MarkChanged() { m_nRefresh |= kRefreshUpdate; }
  // The screen is complete again: an end record follows the prompts (the
  // form's OnRefresh fires; a pick list or box shown draws itself again).
  void MarkEndRecord() { m_nRefresh |= kRefreshEnd; }
  // The session records go again (state, theme, user, menu, form, scan characters).
  void MarkSessionRecords() { m_nRefresh |= kRefreshSession; }
  // The whole form is sent again.
  void AskRebuild() { m_nRefresh |= kRefreshRebuild; }
  // The client empties its screen before it takes the next packet.
  void DiscardClientScreen() { m_bFullRefresh = true; }
  // The whole form again on a screen the client empties first (a new form, a
  // client that lost its screen).
  void AskFreshScreen() {
    AskRebuild();
    DiscardClientScreen();
  }
  // The whole form again with its session records: the client is out of step.
  void AskResync() { m_nRefresh |= kRefreshResync; }
  // A list or box shown went out again in full after its form: the resync is spent.
  void ResyncSent() { m_nRefresh &= ~kRefreshResync; }
  // The client became active or inactive: the whole form with an end record,
  // on an emptied screen only for a client that became active.
  void ClientActivated(bool active) {
    m_nRefresh |= kRefreshRebuild | kRefreshEnd;
    m_bFullRefresh = active;
  }

  LONG Refresh() const { return m_nRefresh; }
  bool Pending(LONG bits) const { return (m_nRefresh & bits) != 0; }
  bool FullRefresh() const { return m_bFullRefresh; }
  // A pick list or box waiting for its answer drew itself again for the end record asked.
  void EndRecordDrawn() { m_nRefresh &= ~kRefreshEnd; }
  // The packet carried the focus record: every mark is spent.
  void ScreenSent() { m_nRefresh = 0; }
  // Marks made while the packet was built (by the form's OnRefresh) stay for the next one.
  void KeepMarks(LONG bits) { m_nRefresh |= bits; }
  // A packet's head carried the full-refresh flag.
  void PacketSent() { m_bFullRefresh = false; }

  // ---- Screen sequence: 0 .. 254, a new one for every form opened ----
  BYTE Sequence() const { return m_nSequence; }
  void NextSequence() { m_nSequence = static_cast<BYTE>(m_nSequence >= 254 ? 0 : m_nSequence + 1); }

  // ---- The client's last reply ----
  // Its link mode byte (also of a reply that was not taken) and its counter;
  // the focus record returns both.
  void NoteLinkMode(BYTE mode) { m_nLinkMode = mode; }
  void NoteReplyCounter(WORD counter) { m_nReplyCounter = counter; }
  BYTE LinkMode() const { return m_nLinkMode; }
  WORD ReplyCounter() const { return m_nReplyCounter; }

  // ---- Commands queued for the next packet ----
  // The Screen object's output (text, lines, bells) and the MenuStrip
  // object's commands; their objects write the records, the packet takes them.
  CbyteBuf& ScreenOutput() { return m_ScreenOutput; }
  CbyteBuf& MenuStripOutput() { return m_MenuStripOutput; }
  // Each appends its queue to the packet and empties the queue.
  void TakeScreenOutput(CbyteBuf& packet) { MoveInto(m_ScreenOutput, packet); }
  void TakeMenuStripOutput(CbyteBuf& packet) { MoveInto(m_MenuStripOutput, packet); }
  void DropScreenOutput() { m_ScreenOutput.Empty(); }

 private:
  static void MoveInto(CbyteBuf& queue, CbyteBuf& packet) {
    if (queue.GetLength() == 0) return;
    packet.AddBuf(queue);
    queue.Empty();
  }

  LONG m_nRefresh = 0;  // CmRefreshBits
  bool m_bFullRefresh = false;
  BYTE m_nSequence = 0;
  WORD m_nReplyCounter = 0;
  BYTE m_nLinkMode = ScreenWire::kLinkModeNone;
  CbyteBuf m_ScreenOutput;
  CbyteBuf m_MenuStripOutput;
};
