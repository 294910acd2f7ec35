// The error record and the error log.
//
// A failing piece of code fills an error record (CmErrorInfo: number, source
// "Class.Method", description ...) and hands it to the process-wide log writer
// (g_IPC.LogError), which appends it to "%APPDATA%\Vexlo5\VexloErr.log".
// Script-object calls can be traced the same way (CmTraceInfo, LogTrace).
//
// The log is entries back to back from the start of the file, each a 4-byte
// big-endian length and the record, in the record encoding of CbyteBuf
// (integers big-endian, strings as length + UTF-8 + NUL, no 0xFF doubling).
//
// Error record (kind 1): kind byte 1, number, date (yyyymmdd), time (hhmmss),
// system code, detail code, context 1, description, contexts 2 to 5, source,
// detail number, contexts 6 and 7.
// Trace record (kind 2): kind byte 2, date, time, detail number, detail text,
// trace text 2, method, trace number 2, trace text 3.
//
// An entry is appended whole or not at all: it is built in memory and written
// with one write, under a lock every writer of the device takes on the log
// file itself (so that it holds wherever the log is, whatever happens to the
// device's other folders); a write that falls short is cut back off. A torn
// entry at the end of the file (left by a crash) is cut off before the next
// entry is appended, so entries written later never sit behind it. A damaged length in the middle (a flipped
// bit on the card) costs only the damaged entry: what lies from it on is first
// kept in "<log>.damaged" beside the log, then the whole entries after it take
// its place. Readers stop cleanly at a truncated entry.
//
// A log is capped (LogLimit, 256 KB): an entry that would take the file past
// it first moves the file to "<log>.old" beside it (replacing the older one)
// and starts the log afresh, so the newest entries are always kept, the two
// files together never grow past twice the cap, and each file is entries from
// its start as readers expect.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

struct CmErrorInfo {
  CmErrorInfo();
  CmErrorInfo(LONG number, const WCHAR* text);

  // A non-empty text is appended to the description, after CR LF when the
  // description is not empty.
  void AddDescription(const WCHAR* text);
  // "name: value" appended (after CR LF with newLine, else after ", ") when both
  // are non-empty; trailing spaces of the description are then removed.
  void AddDetail(const WCHAR* name, const WCHAR* value, bool newLine);
  // source := className "." methodName, with a leading "get_" and then a leading
  // "put_" taken off the method (property accessors log under the property).
  void SetSource(const WCHAR* className, const char* methodName);
  void SetSource(const WCHAR* className, const WCHAR* methodName);
  void Clear();

  LONG number;
  CstrBuf context2;
  CstrBuf source;
  CstrBuf context1;  // the engine puts the current form's name here
  LONG systemCode;   // the platform or COM error of the failing call
  LONG detailCode;
  CstrBuf description;  // lines joined by CR LF
  CstrBuf context3;
  CstrBuf context4;
  CstrBuf context5;
  LONG detailNumber;
  CstrBuf context6;
  CstrBuf context7;
};

struct CmTraceInfo {
  CmTraceInfo();
  // method := "DB.<method>()" without a class name, else "<class>.<method>()".
  void SetMethod(const WCHAR* className, const WCHAR* methodName);
  void Clear();

  CstrBuf method;
  CstrBuf detailText;
  LONG detailNumber;
  CstrBuf traceText2;
  LONG traceNumber2;
  CstrBuf traceText3;
};

class CmIPC {
 public:
  static constexpr BYTE kErrorRecord = 1;
  static constexpr BYTE kTraceRecord = 2;

  CmIPC();
  virtual ~CmIPC();
  CmIPC(const CmIPC&) = delete;
  CmIPC& operator=(const CmIPC&) = delete;

  // Writes a kind-1 record and clears the given record (also when the write
  // fails). Never fails, never throws: a record that cannot be written is lost.
  void LogError(CmErrorInfo& record);
  // Writes a kind-2 record into "%APPDATA%\Vexlo\VexloErr.log" (only where that
  // folder exists); the record is kept.
  void LogTrace(CmTraceInfo& record);

  // The record bytes (without the length prefix), stamped with a local date and time.
  static bool BuildErrorRecord(const CmErrorInfo& record, LONG date, LONG time, CbyteBuf& out);
  static bool BuildTraceRecord(const CmTraceInfo& record, LONG date, LONG time, CbyteBuf& out);
  // The local date as yyyymmdd and time as hhmmss.
  static void LocalStamp(LONG& date, LONG& time);

  // Walking a log read into memory: the next entry's record, from the read
  // position on. False at the end, or at an entry whose length runs past the
  // data (the read position then moves to the end).
  static bool NextEntry(CbyteBuf& log, CbyteBuf& record);
  // Reads a kind-1 record; false for another kind or a damaged record.
  static bool ReadErrorRecord(CbyteBuf& record, CmErrorInfo& out, LONG& date, LONG& time);
  // Reads a kind-2 record; false for another kind or a damaged record.
  static bool ReadTraceRecord(CbyteBuf& record, CmTraceInfo& out, LONG& date, LONG& time);

  // The log files (expanded device paths).
  static void ErrorLogPath(CstrBuf& out);
  static void TraceLogPath(CstrBuf& out);

  // The byte of a log file its writers lock (LockFileEx, exclusive, one
  // byte), far past any entry.
  static constexpr LONGLONG kLockByte = static_cast<LONGLONG>(1) << 61;

  // The size a log file may reach before its older generation is moved aside.
  static constexpr LONGLONG kDefaultLogLimit = 256 * 1024;
  static LONGLONG LogLimit();
  // For tests: a smaller cap (0 restores the default).
  static void SetLogLimit(LONGLONG bytes);

 private:
  // Appends one entry (length prefix and record) to a log file. createFolder:
  // make the file's folder when it is missing (the error log); traces are
  // written only where their folder was made on purpose.
  bool Append(const WCHAR* path, const CbyteBuf& record, bool createFolder = false);
  // Under the log's lock: moves a full log to "<log>.old" and opens a new one.
  static HANDLE StartNextGeneration(HANDLE h, const WCHAR* path);
};

extern CmIPC g_IPC;
