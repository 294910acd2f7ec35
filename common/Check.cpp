#include "common/Check.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/base/Utf16.h"

namespace vx {

void CheckFailed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "check failed: %s at %s:%d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}

std::u16string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return u"Memory allocation error; try adjusting your system memory";
  } catch (const std::exception& e) {
    std::u16string text;
    for (const char* p = e.what(); p && *p; ++p) text += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return text.empty() ? u"unknown exception" : text;
  } catch (...) {
    return u"unknown exception";
  }
}

namespace {

std::u16string Compose(const WCHAR* source, const WCHAR* text) {
  std::u16string out = source ? source : u"";
  if (text && *text) {
    if (!out.empty()) out += u": ";
    out += text;
  }
  return out;
}

}  // namespace

bool Fail(CstrBuf& error, const WCHAR* source, const WCHAR* text) {
  error.SetText(std::u16string_view(Compose(source, text)));
  return false;
}

bool Fail(std::u16string& error, const WCHAR* source, const WCHAR* text) {
  error = Compose(source, text);
  return false;
}

}  // namespace vx
