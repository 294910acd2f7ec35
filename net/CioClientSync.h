// Client synchronization: a short conversation of four records on channel 10
// that brings a device's application objects up to date with its host's:
// the device names its profile (18), the host lists its objects with their
// CRC-32 (19), the device asks for those it lacks or holds otherwise (20) and
// the host sends them (21). The same object answers on both sides, each
// reading its objects through its own road to the application database.
#pragma once

#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/window/Window.h"

// The road to the application database, as the engine's host road gives it.
class CioSyncRoad {
 public:
  struct Entry {
    std::u16string name;
    DWORD crc;
  };
  virtual ~CioSyncRoad() = default;
  // The objects of a kind with the CRC-32 of each.
  virtual bool SelectCRC(BYTE kind, std::vector<Entry>& out) = 0;
  // The record text of an object (the profile).
  virtual bool ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) = 0;
  // The bytes of an object, appended.
  virtual bool ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) = 0;
  virtual bool WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) = 0;
  // The current theme's name (group 59 of the environment's properties).
  virtual bool CurrentTheme(CstrBuf& name) = 0;
};

class CioClientSync {
 public:
  enum RecordType : BYTE { kProfile = 18, kCrcList = 19, kWanted = 20, kItems = 21 };
  static constexpr BYTE kKindProfile = 12;
  static constexpr BYTE kKindThemes = 15;
  // The first and last kind a device keeps lists of.
  static constexpr BYTE kFirstKind = 5;
  static constexpr BYTE kLastKind = 15;
  // Posted to the window when the current theme was replaced.
  static constexpr UINT kThemeReplacedMessage = 1581;
  // The object bytes one answer to record 20 carries at most (one object is
  // always sent, however large); the device asks again for the rest.
  static constexpr LONGLONG kMaxAnswerBytes = 32LL << 20;

  CioClientSync();
  virtual ~CioClientSync();
  CioClientSync(const CioClientSync&) = delete;
  CioClientSync& operator=(const CioClientSync&) = delete;

  void Init(CioSyncRoad* road, HWND window);
  // Keeps the profile name and, unless forced, makes the profile record only
  // once a calendar day (the day stamp lives in "Client.ini"). Always true.
  bool CheckLastSync(const WCHAR* profile, bool force);
  // Reads the records in the bytes; the answer is left in the reply.
  void ProcessBytes(const BYTE* bytes, LONG n);
  void ProcessRecords(CbyteBuf& reader);
  // The record to send back (empty: nothing).
  CbyteBuf& Reply() { return m_reply; }
  const CstrBuf& GetProfileName() const { return m_strProfile; }

 private:
  void OnProfile(CbyteBuf& reader);
  void OnCrcRequest(CbyteBuf& reader);
  void OnItemList(CbyteBuf& reader);
  void OnItems(CbyteBuf& reader);
  bool SelectCRC(BYTE kind, std::vector<CioSyncRoad::Entry>& out);
  bool ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record);
  bool ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes);
  bool WriteResource(const WCHAR* name, const BYTE* bytes, LONG n);
  void LogProfileMissing(const WCHAR* text);

  CbyteBuf m_reply;
  CioSyncRoad* m_pRoad;
  HWND m_hWindow;
  CstrBuf m_strProfile;
};
