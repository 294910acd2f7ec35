/*
 * Turns failures into text and passes the text on: to an object's last-error text through Fail, to
 * the error log through LogCaught, or to stderr with an abort through CheckFailed.
 * CurrentExceptionText and WriteToStderr rethrow the exception in hand to learn its type, so they
 * and LogCaught work only inside a catch block. LogCaught falls back on WriteToStderr when the log
 * cannot take the record.
 */
#include "common/Check.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "common/CmIPC.h"
#include "platform/base/Utf16.h"

namespace vx {

void CheckFailed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "check failed: %s at %s:%d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}

std::u16string CurrentExceptionText() {
  try {
    // Rethrown so the handlers can sort it by type; bad_alloc comes first because it is itself a
    // std::exception.
    throw;
  } catch (const std::bad_alloc&) {
    return u"Memory allocation error; try adjusting your system memory";
  } catch (const std::exception& e) {
    std::u16string text;
    // Each byte becomes one unit from 0 to 255; without the unsigned cast, a byte above 127 could
    // turn negative and widen to a wrong unit.
    for (const char* p = e.what(); p && *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return text.empty() ? u"unknown exception" : text;
  } catch (...) {
    return u"unknown exception";
  }
}

namespace {

// Source "A" and text "b" give "A: b"; when either is null or empty, the other stands alone
// without a colon.
std::u16string Compose(const WCHAR* source, const WCHAR* text) {
  std::u16string out = source ? source : u"";
  if (text && *text) {
    if (!out.empty()) out += u": ";
    out += text;
  }
  return out;
}

// The last resort when the error log cannot take a failure: one line on stderr,
// built without allocating.
void WriteToStderr(const WCHAR* source, const WCHAR* member) noexcept {
  for (const WCHAR* part : {source, member})
    for (const WCHAR* p = part; p && *p; ++p) std::fputc(*p < 0x80 ? static_cast<int>(*p) : '?', stderr);
  const char* what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  std::fprintf(stderr, ": %s (not logged)\n", what);
  std::fflush(stderr);
}

}  // namespace

void LogCaught(const WCHAR* source, const WCHAR* member) noexcept {
  // Set while this thread writes a record: the log's own failures land here
  // again and must not go back into the log.
  static thread_local bool t_logging = false;
  bool logged = false;
  if (!t_logging) {
    t_logging = true;
    try {
      CmErrorInfo record;
      std::u16string where = source ? source : u"";
      if (member) where += member;
      record.source.SetText(std::u16string_view(where));
      record.description.SetText(std::u16string_view(CurrentExceptionText()));
      g_IPC.LogError(record);
      logged = true;
    } catch (...) {
      logged = false;  // said on stderr below
    }
    t_logging = false;
  }
  if (!logged) WriteToStderr(source, member);
}

bool Fail(CstrBuf& error, const WCHAR* source, const WCHAR* text) {
  error.SetText(std::u16string_view(Compose(source, text)));
  return false;
}

bool Fail(std::u16string& error, const WCHAR* source, const WCHAR* text) {
  error = Compose(source, text);
  return false;
}

}  // namespace vx
