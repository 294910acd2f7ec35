/*
 * Dials phone book entries through RAS functions that Init looks up by name, and turns RAS error
 * codes into English texts. Connect first looks for a connection of the entry that is already up
 * and dials when there is none; the handle then lives in m_hConnection until Disconnect hangs it
 * up and waits for it to vanish. Failures of a dial or a status query go through SetError, which
 * disconnects before it records the text and the failed status. The owner window is told of
 * changes by a posted message, so it hears of them when it next handles its messages.
 */
#include "common/device/CmRemoteRas.h"

#include <cstring>

#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

// One text per RAS error code, from 600 up, in order.
constexpr const WCHAR* kRasErrors[] = {
    u"An operation is pending.",                                                          // 600
    u"The port handle is invalid.",                                                       // 601
    u"The port is already open.",                                                         // 602
    u"The caller's buffer is too small.",                                                 // 603
    u"Wrong information was specified.",                                                 // 604
    u"The port information cannot be set.",                                               // 605
    u"The specified port is not connected.",                                              // 606
    u"An invalid event was detected.",                                                    // 607
    u"A device was specified that does not exist.",                                       // 608
    u"A device type was specified that does not exist.",                                  // 609
    u"An invalid buffer was specified.",                                                  // 610
    u"A route was specified that is not available.",                                      // 611
    u"A route was specified that is not allocated.",                                      // 612
    u"An invalid compression was specified.",                                             // 613
    u"There are not enough buffers available.",                                           // 614
    u"The specified port was not found.",                                                 // 615
    u"An asynchronous request is pending.",                                               // 616
    u"The port or device is already disconnecting.",                                      // 617
    u"The specified port is not open.",                                                   // 618
    u"The specified port is not connected.",                                              // 619
    u"No endpoints could be determined.",                                                 // 620
    u"The phone book file cannot be opened.",                                             // 621
    u"The phone book file cannot be loaded.",                                             // 622
    u"The phone book entry cannot be found.",                                             // 623
    u"The phone book file cannot be written.",                                            // 624
    u"Invalid information was found in the phone book.",                                 // 625
    u"A string cannot be loaded.",                                                        // 626
    u"A key cannot be found.",                                                            // 627
    u"The port was disconnected.",                                                        // 628
    u"The port was disconnected by the remote machine.",                                  // 629
    u"The port was disconnected because of a hardware failure.",                          // 630
    u"The port was disconnected by the user.",                                            // 631
    u"The structure size is incorrect.",                                                  // 632
    u"The port is already in use or is not configured for dialing out.",                  // 633
    u"The computer could not be registered on the remote network.",                       // 634
    u"An unknown error occurred.",                                                        // 635
    u"The wrong device is attached to the port.",                                         // 636
    u"The string could not be converted.",                                                // 637
    u"The request has timed out.",                                                        // 638
    u"No network adapter is available.",                                                  // 639
    u"A NetBIOS error occurred.",                                                         // 640
    u"The server cannot allocate the resources needed for this client.",                  // 641
    u"The computer's name is already registered on the remote network.",                  // 642
    u"A network adapter at the server failed.",                                           // 643
    u"Pop-up network messages will not be received.",                                     // 644
    u"An internal authentication error occurred.",                                        // 645
    u"The account is not permitted to log on at this time of day.",                       // 646
    u"The account is disabled.",                                                          // 647
    u"The password has expired.",                                                         // 648
    u"The account does not have permission to dial in.",                                  // 649
    u"The remote access server is not responding.",                                       // 650
    u"The modem or other connecting device has reported an error.",                       // 651
    u"An unrecognized response was received from the device.",                            // 652
    u"A macro required by the device was not found in the device's script section.",      // 653
    u"A command or response in the device's script refers to an undefined macro.",        // 654
    u"The message macro was not found in the device's script section.",                   // 655
    u"The default-off macro was not found in the device's script section.",               // 656
    u"The device's script file could not be opened.",                                     // 657
    u"The device name in the device's script file is too long.",                          // 658
    u"The device's script file refers to an unknown device name.",                        // 659
    u"The device's script file holds no responses for a command.",                        // 660
    u"The device's script file is missing a command.",                                    // 661
    u"A macro not listed in the device's script section was set.",                        // 662
    u"The device's script file refers to an unknown device type.",                        // 663
    u"The system has run out of memory.",                                                 // 664
    u"The port is not configured for remote access.",                                     // 665
    u"The modem or other connecting device is not functioning.",                          // 666
    u"The device settings file cannot be read.",                                          // 667
    u"The connection was terminated.",                                                    // 668
    u"The usage parameter in the device settings file is invalid.",                       // 669
    u"The section name in the device settings file cannot be read.",                      // 670
    u"The device type in the device settings file cannot be read.",                       // 671
    u"The device name in the device settings file cannot be read.",                       // 672
    u"The usage in the device settings file cannot be read.",                             // 673
    u"The maximum connection speed in the device settings file cannot be read.",          // 674
    u"The maximum carrier speed in the device settings file cannot be read.",             // 675
    u"The phone line is busy.",                                                           // 676
    u"A person answered instead of a modem.",                                             // 677
    u"There was no answer.",                                                              // 678
    u"No carrier was detected.",                                                          // 679
    u"There was no dial tone.",                                                           // 680
    u"The device reported a general error.",                                              // 681
    u"The section name cannot be written to the device settings file.",                   // 682
    u"The device type cannot be written to the device settings file.",                    // 683
    u"The device name cannot be written to the device settings file.",                    // 684
    u"The maximum connection speed cannot be written to the device settings file.",       // 685
    u"The maximum carrier speed cannot be written to the device settings file.",          // 686
    u"The usage cannot be written to the device settings file.",                          // 687
    u"The default-off setting cannot be written to the device settings file.",            // 688
    u"The default-off setting in the device settings file cannot be read.",               // 689
    u"The device settings file is empty.",                                                // 690
    u"Access was denied because the user name or password is not valid on the domain.",   // 691
    u"The port or the device attached to it has failed.",                                 // 692
    u"The device settings hold a binary macro where none is allowed.",                    // 693
    u"The device control block was not found.",                                           // 694
    u"The state machines are not started.",                                               // 695
    u"The state machines are already started.",                                           // 696
    u"The response is looping without completing.",                                       // 697
    u"A response key in the device's script file has an unexpected format.",              // 698
    u"The device response caused a buffer overflow.",                                     // 699
    u"A command in the device's script file is too long.",                                // 700
    u"The device moved to a connection speed the port does not support.",                 // 701
    u"An unexpected response was received from the device.",                              // 702
    u"The connection needs information from the user and cannot go on unattended.",       // 703
    u"The callback number is invalid.",                                                   // 704
    u"The authentication state is invalid.",                                              // 705
    u"The initial speed cannot be written to the device settings file.",                  // 706
    u"An X.25 diagnostic was reported.",                                                  // 707
    u"The account has expired.",                                                          // 708
    u"The password on the domain could not be changed.",                                  // 709
    u"Serial overrun errors were detected while communicating with the modem.",           // 710
    u"The remote access connection manager could not start.",                             // 711
    u"The two-way port is initializing; wait a few seconds and dial again.",              // 712
    u"No active ISDN lines are available.",                                               // 713
    u"No ISDN channels are available to make the call.",                                  // 714
    u"Too many errors occurred because of poor phone line quality.",                      // 715
    u"The IP configuration of remote access is unusable.",                                // 716
    u"No IP addresses are available in the static pool of remote access.",                // 717
    u"The connection timed out waiting for a valid response from the remote computer.",   // 718
    u"The connection was terminated by the remote computer.",                             // 719
    u"No PPP control protocols are configured for the connection.",                       // 720
    u"The remote computer did not respond.",                                              // 721
    u"Invalid data was received from the remote computer.",                               // 722
    u"The phone number, including prefix and suffix, is too long.",                       // 723
    u"The IPX protocol cannot dial out because it is not configured for that.",           // 724
    u"The IPX protocol cannot dial in because it is not configured for that.",            // 725
    u"The IPX protocol cannot be used to dial out on more than one port at a time.",      // 726
    u"The TCP/IP configuration cannot be accessed.",                                      // 727
    u"No IP adapter for remote access could be found.",                                   // 728
    u"SLIP cannot be used unless the IP protocol is installed.",                          // 729
    u"Registration of the computer on the remote network is not complete.",               // 730
    u"The protocol is not configured.",                                                   // 731
    u"The computer and the remote computer could not agree on PPP control protocols.",    // 732
    u"A PPP control protocol for this network protocol is not available on the server.",  // 733
    u"The PPP link control protocol was terminated.",                                     // 734
    u"The requested address was rejected by the server.",                                 // 735
    u"The remote computer terminated the control protocol.",                              // 736
    u"A loopback was detected.",                                                          // 737
    u"The server did not assign an address.",                                             // 738
    u"The remote server cannot use the logon credentials given.",                         // 739
    u"The telephony configuration is invalid.",                                           // 740
    u"The local computer does not support the required encryption type.",                 // 741
    u"The remote computer does not support the required encryption type.",                // 742
    u"The remote computer requires encryption.",                                          // 743
    u"The IPX network number assigned by the server is already in use.",                  // 744
    u"The switch module handle is invalid.",                                              // 745
    u"The switch module is not initialized.",                                             // 746
    u"No network address is available for the port.",                                     // 747
    u"The switch module timed out.",                                                      // 748
    u"The phone number is not valid.",                                                    // 749
    u"The module is not the one expected.",                                               // 750
    u"The callback number contains an invalid character.",                                // 751
    u"A syntax error was encountered while processing a script.",                         // 752
};
// ErrorText indexes the table by code minus RASBASE, so one text left out would shift those after
// it to the wrong code. Codes 600 to 752 need 752 - 600 + 1 = 153 texts; another number stops the
// build. The check covers the count, not the order.
static_assert(sizeof kRasErrors / sizeof kRasErrors[0] == RASBASEEND - RASBASE + 1, "one text per code");

// Copies a text into a fixed field of a RAS structure, cut to fit and terminated.
template <size_t N>
void CopyField(WCHAR (&field)[N], const WCHAR* text) {
  // N comes from the array's type, so the limit follows the field's own size. A null text becomes
  // an empty field, which lets Connect pass on a missing entry, user or password.
  WStrCopy(field, N, text ? text : u"");
}

// Reads a fixed field back as a string, the counterpart of CopyField. The length is searched for
// within the N units, so a field filled to its last unit without a NUL is still read no further
// than its end.
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  // The units are copied, so the text stays valid after the RAS structure it came from is gone.
  return std::u16string(field, n);
}

}  // namespace

// The entry points stay null until Init has run. The methods test the ones they use, so an object
// without Init answers with false or kFailed instead of calling through null.
CmRemoteRas::CmRemoteRas(HMODULE library)
    : m_pfnEnumConnections(nullptr),
      m_pfnDial(nullptr),
      m_pfnGetConnectStatus(nullptr),
      m_pfnHangUp(nullptr),
      m_pfnEnumEntries(nullptr),
      m_hOwner(nullptr) {
  m_hLibrary = library;
}

CmRemoteRas::~CmRemoteRas() {
  // Disconnect posts to the owner even when nothing is connected, so without a connection it is
  // skipped and the window gets no message from a mere destruction. Called from a destructor, it
  // is this class's version that runs, while the entry points are still there to hang up with.
  if (m_hConnection) Disconnect();
}

bool CmRemoteRas::Init() {
  // Without a library there is nothing to look names up in; this is the one case in which Init
  // answers false.
  if (!m_hLibrary) return false;
  m_pfnEnumConnections = reinterpret_cast<PFN_RasEnumConnections>(GetProcAddress(m_hLibrary, "RasEnumConnections"));
  m_pfnDial = reinterpret_cast<PFN_RasDial>(GetProcAddress(m_hLibrary, "RasDial"));
  m_pfnGetConnectStatus = reinterpret_cast<PFN_RasGetConnectStatus>(GetProcAddress(m_hLibrary, "RasGetConnectStatus"));
  m_pfnHangUp = reinterpret_cast<PFN_RasHangUp>(GetProcAddress(m_hLibrary, "RasHangUp"));
  m_pfnEnumEntries = reinterpret_cast<PFN_RasEnumEntries>(GetProcAddress(m_hLibrary, "RasEnumEntries"));
  // True even when a name was not found: its pointer is then null, and the methods that need it
  // report that themselves. A library without RasEnumEntries, for example, can still dial.
  return true;
}

// The answer is a constant text that the caller must not free. A code outside the table gives an
// empty text, not null, so it can be handed straight to SetText.
const WCHAR* CmRemoteRas::ErrorText(DWORD code) {
  // The range is tested before the subtraction because the code is unsigned: 5 - 600 would wrap
  // round to an index of about four thousand million.
  if (code < RASBASE || code > RASBASEEND) return u"";
  // Code 691, for instance, reads element 91, the text about a user name or password that is not
  // valid.
  return kRasErrors[code - RASBASE];
}

// Posts instead of sending, so the caller does not wait for the window and the window's handler
// does not run inside Connect or Disconnect. Both parameters are 0: the message says that
// something changed, not what. A window destroyed since Connect is skipped by the IsWindow test.
void CmRemoteRas::NotifyOwner() {
  // A null owner would turn the post into a message to this thread.
  if (m_hOwner && IsWindow(m_hOwner)) PostMessageW(m_hOwner, kNotifyMessage, 0, 0);
}

// Lists the phone book's entry names, one to a row in field 1: the first name goes to row 1, the
// second to row 2. False means that the names could not be read, whereas an empty phone book gives
// true and an empty list.
bool CmRemoteRas::EnumEntries(CstrBuf& list) {
  try {
    // Emptied before the first check, so a caller does not find the names of an earlier call after
    // a failure.
    list.Empty();
    if (!m_pfnEnumEntries) return false;
    RASENTRYNAME entries[kMaxEntries];
    std::memset(entries, 0, sizeof entries);
    // RAS reads the structure size from the first element to learn which layout the caller uses;
    // without it the call is refused. The other elements need no size.
    entries[0].dwSize = sizeof(RASENTRYNAME);
    // The byte count goes in as the room available. The library may change it, which is why the
    // loop below relies on the count of entries instead.
    DWORD bytes = sizeof entries, count = 0;
    // A phone book too large for the buffer also ends here, because RAS reports that as an error;
    // the list is then left empty, not cut short.
    if (m_pfnEnumEntries(nullptr, nullptr, entries, &bytes, &count) != 0) return false;
    // The count comes from the library: never read past the buffer it filled.
    if (count > kMaxEntries) count = kMaxEntries;
    CmDynArray& dyn = CmDynArray::Shared();
    for (DWORD i = 0; i < count; ++i)
      dyn.ReplaceValue(list, static_cast<int>(i) + 1, 1, FieldText(entries[i].szEntryName).c_str());
    return true;
  } catch (...) {
    return false;
  }
}

// Returns kConnected or kFailed and stores the same in m_nStatus. The dial is synchronous, so the
// calling thread is held until the connection is up or has failed.
int CmRemoteRas::Connect(const WCHAR* entry, const WCHAR* user, const WCHAR* password, HWND owner) {
  try {
    // Clears the text of an earlier failure, so that a success does not leave it standing.
    m_strError.Empty();
    // Both functions are required: without the enumeration a connection that is already up would
    // go unnoticed and be dialled a second time.
    if (!m_pfnEnumConnections || !m_pfnDial) return m_nStatus = kFailed;

    // A connection of that entry that is already up is taken over, not dialled again.
    RASCONN conns[kMaxConnections];
    std::memset(conns, 0, sizeof conns);
    // As with the entry names, the first element's size tells RAS which layout to fill.
    conns[0].dwSize = sizeof(RASCONN);
    DWORD bytes = sizeof conns, count = 0;
    // A failed enumeration is not an error of Connect: it is treated as if no connection were up,
    // and the dial below decides the outcome.
    if (m_pfnEnumConnections(conns, &bytes, &count) == 0) {
      // Keeps the loop inside the array should the library report more connections than fit.
      if (count > kMaxConnections) count = kMaxConnections;
      for (DWORD i = 0; i < count; ++i) {
        // Names are compared without case, and the first match wins. Slots without a handle are
        // passed over, since there would be nothing to hang up later. A null entry is compared as
        // an empty name.
        if (conns[i].hrasconn && WStrCmpI(FieldText(conns[i].szEntryName).c_str(), entry ? entry : u"") == 0) {
          // From here on the connection is treated like one dialled by this object: Disconnect and
          // the destructor hang it up.
          m_hConnection = conns[i].hrasconn;
          m_strEntry.SetText(entry);
          return m_nStatus = kConnected;
        }
      }
    }

    // Set before the dial, because a failure reports to this window through SetError.
    m_hOwner = owner;
    RASDIALPARAMS params;
    // The fields not filled in below stay empty. With an empty phone number RAS takes the number
    // from the phone book entry.
    std::memset(&params, 0, sizeof params);
    params.dwSize = sizeof params;
    CopyField(params.szEntryName, entry);
    CopyField(params.szUserName, user);
    CopyField(params.szPassword, password);
    // Starts as null, so that after the dial a handle means the library gave one out, whatever the
    // result code says.
    HRASCONN conn = nullptr;
    // With no notification function given, RasDial returns when the attempt is over instead of
    // going on in the background. The null phone book argument means the system's default one.
    DWORD rc = m_pfnDial(nullptr, nullptr, &params, 0, nullptr, &conn);
    // Burn the password copy; the block lives on the stack.
    std::memset(params.szPassword, 0, sizeof params.szPassword);
    if (conn) m_hConnection = conn;  // also after a failure: SetError hangs it up
    // Both are asked for: a success code without a handle would leave nothing to query or hang up,
    // so it is handled as a failure, and SetError then gets code 0.
    if (rc == 0 && conn) {
      m_strEntry.SetText(entry);
      return m_nStatus = kConnected;
    }
    // Must follow the assignment of m_hConnection above, since the hang-up in SetError works on
    // that member.
    SetError(rc);
    return m_nStatus = kFailed;
  } catch (...) {
    return m_nStatus = kFailed;
  }
}

// Ends the connection and records why. Connect calls it after a failed dial and GetStatus after a
// failed query; both count on m_nStatus being kFailed afterwards.
void CmRemoteRas::SetError(DWORD code) {
  // Comes first because Disconnect empties m_strError and may put a timeout text there. Called
  // after the text was set, it would wipe out the reason for the failure.
  Disconnect();
  // Code 0 reaches this point when a dial reported success but gave no handle. A code outside the
  // RAS range, such as ERROR_INVALID_HANDLE, leaves the text empty.
  if (code == 0)
    m_strError.SetText(u"Unknown RAS error!");
  else
    m_strError.SetText(ErrorText(code));
  m_nStatus = kFailed;
  // Posted after the text and the status are in place. For a failed dial without a handle this is
  // the second message, the first being the one Disconnect posts on entry.
  NotifyOwner();
}

// Hangs up and waits, for a limited time, until RAS has let go of the connection. It does not
// touch m_nStatus; that is left to the callers. Calling it without a connection clears the error
// text, posts one message and returns.
void CmRemoteRas::Disconnect() {
  m_strError.Empty();
  NotifyOwner();
  if (!m_hConnection) return;
  // A local copy of the handle for the hang-up and the status queries below, independent of when
  // the member is cleared.
  auto conn = static_cast<HRASCONN>(m_hConnection);
  if (m_pfnHangUp) m_pfnHangUp(conn);
  // The hang-up completes in the background; the connection is gone only when
  // its status can no longer be read. Without a status function there is
  // nothing to wait on.
  if (m_pfnGetConnectStatus) {
    // Worked out once as a point in time, so the whole wait is limited however many queries it
    // takes.
    uint64_t deadline = vx::ClockNow() + kHangUpTimeoutMs;
    for (;;) {
      RASCONNSTATUS status;
      // The structure is cleared and its size set again on each round, so a query does not start
      // from what the previous one left behind.
      std::memset(&status, 0, sizeof status);
      status.dwSize = sizeof status;
      // This code means that RAS no longer knows the handle, which is the proof that the hang-up
      // is complete. Success or another error keeps the loop waiting.
      if (m_pfnGetConnectStatus(conn, &status) == ERROR_INVALID_HANDLE) break;
      // Tested after the query, so the status is read at least once and a connection that is
      // already gone is not reported as a timeout.
      if (vx::ClockNow() >= deadline) {
        m_strError.SetText(u"The hangup process timed out.");
        // The handle is given up here too, so a later Disconnect, including the destructor's, does
        // not wait for the same connection again.
        m_hConnection = nullptr;
        return;
      }
      // Gives the rest of the time slice to other threads that are ready to run, so the hang-up
      // can make progress while this one polls.
      Sleep(0);
    }
  }
  m_hConnection = nullptr;
  m_strEntry.Empty();
  // The second message of a completed hang-up: the first was posted before it began, this one once
  // the handle and the entry name are cleared.
  NotifyOwner();
}

// Asks RAS for the present state. It is more than a plain query: when RAS cannot report on the
// connection, it is hung up and the owner is told. A successful query leaves m_nStatus as it was.
int CmRemoteRas::GetStatus() {
  // Tested before the handle, so without the status function the answer is kFailed even when
  // nothing is connected.
  if (!m_pfnGetConnectStatus) return kFailed;
  if (!m_hConnection) return kDisconnected;
  RASCONNSTATUS status;
  std::memset(&status, 0, sizeof status);
  status.dwSize = sizeof status;
  DWORD rc = m_pfnGetConnectStatus(static_cast<HRASCONN>(m_hConnection), &status);
  if (rc != 0) {
    // Reached, for example, when the connection has gone and the handle is no longer valid.
    // SetError then clears m_hConnection, so the next call answers kDisconnected without asking
    // RAS.
    SetError(rc);
    // SetError has just set this to kFailed.
    return m_nStatus;
  }
  switch (status.rasconnstate) {
    case RASCS_PAUSED:
    case RASCS_Connected:
      return kConnected;
    case RASCS_Disconnected:
      return kDisconnected;
    // The remaining states are treated as steps on the way to a connection, such as opening the
    // port or authenticating.
    default:
      return kConnecting;
  }
}
