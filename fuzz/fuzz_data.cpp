// SQL texts reach the tokenizer and the SELECT rewriting from scripts and
// application objects; connection records come from stored objects that other
// programs write. Both must take any text without harm. The input bytes are
// read as UTF-16 units; as bytes they are also a queued transaction's record,
// which the queue's readers take from the application database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "data/CmMacros.h"
#include "platform/base/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<WCHAR> text(size / 2 + 1, 0);
  if (size >= 2) std::memcpy(text.data(), data, size / 2 * 2);
  const WCHAR* sql = text.data();

  CSQLiteConn conn;
  for (bool dot : {false, true}) {
    const WCHAR* cur = sql;
    CstrBuf token;
    int kind = 0;
    // Every token moves the cursor forward; the end is reached in at most one
    // step per unit.
    for (size_t steps = 0;; ++steps) {
      const WCHAR* before = cur;
      conn.NextToken(cur, token, kind, true, dot);
      if (kind == 0) break;
      if (cur <= before || steps > text.size()) std::abort();
    }
  }

  CstrBuf out;
  bool updatable = false;
  conn.PrepareSQL(sql, out, updatable);
  size_t inLen = WStrLen(sql), outLen = WStrLen(out.GetBuffer());
  // Either unchanged, or the same text with the identifier inserted.
  if (!updatable && (outLen != inLen || WStrCmp(out.GetBuffer(), sql) != 0)) std::abort();
  if (updatable && outLen <= inLen) std::abort();

  CDBConnRecord rec(sql);
  CstrBuf field;
  for (int n : {1, 2, 6, 40, 84, 88}) rec.GetField(n, field);
  rec.GetPassword(field);
  rec.GetTimeout();
  rec.SetField(40, u"\\x.db");

  CbyteBuf queued;
  CmQueuedCall call;
  if (queued.SetData(data, static_cast<LONG>(size)) && CmMacros::ReadQueueRecord(queued, call))
    CmMacros::DescribeQueued(call);
  return 0;
}
