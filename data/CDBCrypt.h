// The column value scrambler. Long wide-text values (data-type code 203) of
// application objects are stored as uppercase hexadecimal texts that carry the
// writer's key beside the value, so that a database copied to an installation
// with another key reads back empty there.
//
// Text format: groups of six digits. The first digit of a group is one key
// nibble K, the next five are value nibbles V written as (V + K) mod 16. Key
// nibbles come from the UTF-8 key and a terminating 0 byte, value nibbles from
// the UTF-8 value and a terminating 0 byte, high nibble first; once a source is
// used up its nibbles are random filler. A text has 6 * g digits, g the
// smallest count with g >= 2 * (key bytes + 1) and 5 * g >= 2 * (value bytes + 1).
//
// The keys are runtime data (one stored with the database, one from the
// connection record); none is built in.
#pragma once

#include <cstdint>

#include "common/CapiUC.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Variant.h"

class CDBCrypt {
 public:
  CDBCrypt();
  virtual ~CDBCrypt();
  CDBCrypt(const CDBCrypt&) = delete;
  CDBCrypt& operator=(const CDBCrypt&) = delete;

  // Stored key = the database's key, current key = this installation's.
  // Enabled when the stored key is not empty; the keys differ when enabled and
  // the two texts are not equal (with case), or either is null.
  void SetKeys(const WCHAR* storedKey, const WCHAR* currentKey);
  // Enabled and an object kind above 0 (kind 0, the system root, stays plain).
  bool IsActive(LONG objectKind) const { return m_bEnabled && objectKind > 0; }
  bool IsEnabled() const { return m_bEnabled != 0; }
  bool KeysDiffer() const { return m_bKeysDiffer != 0; }
  const WCHAR* GetCurrentKey() const { return m_strCurrentKey.GetText(); }
  const WCHAR* GetStoredKey() const { return m_strStoredKey.GetText(); }

  // Replaces the value by its scrambled text; key null = the current key. A
  // value that cannot become text becomes the empty text and answers false;
  // an empty text stays empty.
  bool Encode(VARIANT* value, const WCHAR* key);
  // Replaces a scrambled text by the value it carries. Without skipKeyCheck
  // the embedded key must equal the current key: otherwise the value becomes
  // empty and the answer is false (with an empty current key the value is
  // kept but the answer is false). wholeText false skips two leading
  // characters. A text with a character that is not a hexadecimal digit is
  // not a scrambled text: it reads as empty and false.
  bool Decode(VARIANT* value, bool skipKeyCheck, bool wholeText);

 private:
  // The next filler nibble: a generator seeded from the tick count on every
  // Encode and kept per scrambler, so that two values scrambled within one
  // tick still get different filler and no other code's rand() is disturbed.
  int RandomNibble();
  static bool ToText(VARIANT* value);

  BYTE m_bEnabled;
  BYTE m_bKeysDiffer;
  CbyteBuf m_bufValue;
  CbyteBuf m_bufKey;
  CstrBuf m_strOutput;
  CstrBuf m_strStoredKey;
  CstrBuf m_strCurrentKey;
  CapiUC m_ucKey;
  CapiUC m_ucValue;
  uint64_t m_nRandom;
  uint32_t m_nCalls;
};
