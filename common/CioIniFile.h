// Classic ini files ("[Section]" headers, "key=value" lines, ";" comments),
// such as "Client.ini". Every call names the file, opens it, does its work and
// closes it; nothing is cached between calls. A write rewrites the whole file
// through the list of its lines, in the file's own encoding (or the forced one).
// Several programs share one settings file: a write holds the file from its
// read until its new text has taken the file's place, and a read or write
// that finds the file held by another waits for it a moment.
//
// Reading rules: a line starting with "[" is a header (the name runs to the
// first "]"); ";" starts a comment; empty lines are ignored; any other line is
// "key=value" (both trimmed of spaces; a line without "=" is a key with an
// empty value). Names and keys compare without case; only the first section of
// a name is read, and a key is looked for only up to the next header.
#pragma once

#include <string>
#include <vector>

#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CioIniFile {
 public:
  CioIniFile();
  virtual ~CioIniFile();
  CioIniFile(const CioIniFile&) = delete;
  CioIniFile& operator=(const CioIniFile&) = delete;

  // The value, or the default when the file, the section or the key is missing
  // or the value is empty. Valid until the next call on this object.
  const WCHAR* GetString(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue);
  // Sign and leading digits of the value (0 when it starts with neither).
  int GetInt(const WCHAR* path, const WCHAR* section, const WCHAR* key, int defaultValue);
  bool GetBool(const WCHAR* path, const WCHAR* section, const WCHAR* key, bool defaultValue);
  BYTE GetByte(const WCHAR* path, const WCHAR* section, const WCHAR* key, BYTE defaultValue);
  USHORT GetUShort(const WCHAR* path, const WCHAR* section, const WCHAR* key, USHORT defaultValue);
  // Every key line of the section as key U+0002 value, joined by U+0001.
  const WCHAR* GetSection(const WCHAR* path, const WCHAR* section);

  // Sets key=value in the section, adding the section (at the end of the file)
  // or the key (after the section's last line) when missing, and rewrites the
  // file. A missing file is created (UTF-16LE unless an encoding is forced).
  bool WriteString(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value);
  // Gives the key the value unless it already holds one, in one step with the
  // look: of two programs adding the same key at once (the device's GUID on a
  // first start) one adds it and both get the value stored. Returns the
  // stored value, or the empty text when the file cannot be read or written.
  const WCHAR* AddString(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value);
  bool WriteInt(const WCHAR* path, const WCHAR* section, const WCHAR* key, int value);
  bool WriteBool(const WCHAR* path, const WCHAR* section, const WCHAR* key, bool value);
  bool WriteByte(const WCHAR* path, const WCHAR* section, const WCHAR* key, BYTE value);
  bool WriteShort(const WCHAR* path, const WCHAR* section, const WCHAR* key, SHORT value);

  // When a file with a byte-order mark is rewritten, the mark is kept only when
  // this is off (it is on by default).
  void SetOmitMark(bool on) { m_bOmitMark = on ? 1 : 0; }
  // -1 (the default): rewrite in the file's own encoding; else that encoding.
  void SetForcedEncoding(int encoding) { m_nForcedEncoding = encoding; }

 protected:
  bool FindSection(const WCHAR* section, bool collect);
  bool FindKey(const WCHAR* key, bool collect);
  void ReadRest();

 private:
  // Opens the file, waiting while another program holds it; never on a file
  // a rewrite has just replaced.
  bool OpenWaiting(const WCHAR* path, DWORD disposition, DWORD share);
  // A failure of an open that another program's hold of the file (or its
  // creation of a missing one) caused, which a moment's wait ends.
  static bool IsConflict(DWORD error, DWORD disposition);
  // WriteString's work; with keepPresent a value already there stays and is
  // taken into m_strValue.
  bool Rewrite(const WCHAR* path, const WCHAR* section, const WCHAR* key, const WCHAR* value, bool keepPresent);
  // Writes the line list beside the open file and puts it in the file's place.
  bool ReplaceWithLines(const WCHAR* path, int encoding, bool noMark);

  BYTE m_bOmitMark;
  int m_nForcedEncoding;
  // The lines of the file being rewritten, each whole: a key, section or value
  // may hold line ends of its own, which must not split the list.
  std::vector<std::u16string> m_Lines;
  CstrBuf m_strValue;
  CioFile m_File;
};
