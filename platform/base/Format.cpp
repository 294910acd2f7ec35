// The one printf-style formatter of the system. It never writes past the room
// it is given and always tells how much room the whole result needs, so every
// caller can size its buffer and format again instead of trusting an estimate.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Utf16.h"

namespace {

// Collects output up to room-1 units and counts everything.
struct Sink {
  WCHAR* out;
  size_t room;
  size_t total = 0;

  void Put(WCHAR c) {
    if (out && total + 1 < room) out[total] = c;
    ++total;
  }
  void PutRepeat(WCHAR c, size_t n) {
    // Only what fits is written; the rest is counted at once.
    size_t fit = (out && total + 1 < room) ? room - 1 - total : 0;
    if (fit > n) fit = n;
    for (size_t i = 0; i < fit; ++i) out[total + i] = c;
    total += n;
  }
  void PutAscii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(s[i]));
  }
  void Finish() {
    if (out && room > 0) out[total < room ? total : room - 1] = 0;
  }
};

struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;
  enum { kDefault, kShort, kLong, kLongLong, kSize } length = kDefault;
};

// Pads `body` (already in units) to the width.
void Emit(Sink& sink, const Spec& sp, const WCHAR* body, size_t len) {
  size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > len ? sp.width - len : 0;
  if (!sp.left) sink.PutRepeat(' ', pad);
  for (size_t i = 0; i < len; ++i) sink.Put(body[i]);
  if (sp.left) sink.PutRepeat(' ', pad);
}

void EmitInteger(Sink& sink, const Spec& sp, unsigned long long mag, bool negative, int base, bool upper) {
  char digits[72];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[mag % base];
    mag /= base;
  } while (mag);
  // Precision 0 with value 0 prints no digits, as printf does.
  if (sp.precision == 0 && n == 1 && digits[0] == '0') n = 0;
  std::string prefix;
  if (negative)
    prefix = "-";
  else if (sp.plus)
    prefix = "+";
  else if (sp.space)
    prefix = " ";
  if (sp.alt && base == 16 && n > 0 && !(n == 1 && digits[0] == '0')) prefix += upper ? "0X" : "0x";
  if (sp.alt && base == 8 && (n == 0 || digits[n - 1] != '0')) digits[n++] = '0';
  size_t zeros = sp.precision > n ? sp.precision - n : 0;
  size_t body = prefix.size() + zeros + n;
  size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > body ? sp.width - body : 0;
  bool zeroPad = sp.zero && !sp.left && sp.precision < 0;
  if (!sp.left && !zeroPad) sink.PutRepeat(' ', pad);
  sink.PutAscii(prefix.data(), prefix.size());
  if (zeroPad) sink.PutRepeat('0', pad);
  sink.PutRepeat('0', zeros);
  for (int i = n - 1; i >= 0; --i) sink.Put(static_cast<unsigned char>(digits[i]));
  if (sp.left) sink.PutRepeat(' ', pad);
}

void EmitFloat(Sink& sink, const Spec& sp, double v, char conv) {
  std::string f = "%";
  if (sp.left) f += '-';
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.zero) f += '0';
  if (sp.alt) f += '#';
  f += "*.*";
  f += conv;
  int prec = sp.precision < 0 ? 6 : sp.precision;
  int need = std::snprintf(nullptr, 0, f.c_str(), sp.width, prec, v);
  if (need < 0) return;
  std::string buf(static_cast<size_t>(need) + 1, '\0');
  std::snprintf(buf.data(), buf.size(), f.c_str(), sp.width, prec, v);
  sink.PutAscii(buf.data(), static_cast<size_t>(need));
}

}  // namespace

int WFormatV(WCHAR* out, size_t room, const WCHAR* format, va_list args) {
  Sink sink{out, room};
  if (!format) {
    sink.Finish();
    return 0;
  }
  va_list ap;
  va_copy(ap, args);
  for (const WCHAR* p = format; *p; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    const WCHAR* start = p++;
    if (*p == '%') {
      sink.Put('%');
      continue;
    }
    Spec sp;
    for (;; ++p) {
      if (*p == '-') sp.left = true;
      else if (*p == '+') sp.plus = true;
      else if (*p == ' ') sp.space = true;
      else if (*p == '0') sp.zero = true;
      else if (*p == '#') sp.alt = true;
      else break;
    }
    if (*p == '*') {
      sp.width = va_arg(ap, int);
      if (sp.width < 0) {
        sp.left = true;
        sp.width = sp.width == INT_MIN ? INT_MAX : -sp.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') sp.width = sp.width > 100000000 ? sp.width : sp.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      sp.precision = 0;
      if (*p == '*') {
        sp.precision = va_arg(ap, int);
        if (sp.precision < 0) sp.precision = -1;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9')
          sp.precision = sp.precision > 100000000 ? sp.precision : sp.precision * 10 + (*p++ - '0');
      }
    }
    // Length modifiers. "l" is 32-bit here, as on the device where long is 32 bits;
    // a 64-bit value passed as long is read by its low half, which is the same value
    // for everything a 32-bit long can hold.
    if (*p == 'h') {
      sp.length = Spec::kShort;
      ++p;
      if (*p == 'h') ++p;
    } else if (*p == 'l') {
      ++p;
      if (*p == 'l') {
        sp.length = Spec::kLongLong;
        ++p;
      } else {
        sp.length = Spec::kLong;
      }
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      sp.length = Spec::kLongLong;
      p += 3;
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      sp.length = Spec::kSize;
      ++p;
    }
    WCHAR conv = *p;
    switch (conv) {
      case 'd':
      case 'i': {
        long long v;
        if (sp.length == Spec::kLongLong)
          v = va_arg(ap, long long);
        else if (sp.length == Spec::kSize)
          v = static_cast<long long>(va_arg(ap, ptrdiff_t));
        else
          v = va_arg(ap, int);
        if (sp.length == Spec::kShort) v = static_cast<short>(v);
        unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        EmitInteger(sink, sp, mag, v < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        if (sp.length == Spec::kLongLong)
          v = va_arg(ap, unsigned long long);
        else if (sp.length == Spec::kSize)
          v = va_arg(ap, size_t);
        else
          v = va_arg(ap, unsigned int);
        if (sp.length == Spec::kShort) v = static_cast<unsigned short>(v);
        int base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        EmitInteger(sink, sp, v, false, base, conv == 'X');
        break;
      }
      case 'p': {
        Spec ps = sp;
        ps.alt = true;
        EmitInteger(sink, ps, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, 16, false);
        break;
      }
      case 'c': {
        WCHAR c = static_cast<WCHAR>(va_arg(ap, int));
        Emit(sink, sp, &c, 1);
        break;
      }
      case 'C': {
        WCHAR c = static_cast<unsigned char>(va_arg(ap, int));
        Emit(sink, sp, &c, 1);
        break;
      }
      case 's': {
        const WCHAR* s = va_arg(ap, const WCHAR*);
        if (!s) s = u"(null)";
        size_t len = 0;
        while (s[len] && (sp.precision < 0 || len < static_cast<size_t>(sp.precision))) ++len;
        Emit(sink, sp, s, len);
        break;
      }
      case 'S': {
        const char* s = va_arg(ap, const char*);
        std::u16string w = Utf8ToUtf16(s ? s : "(null)");
        size_t len = w.size();
        if (sp.precision >= 0 && len > static_cast<size_t>(sp.precision)) len = sp.precision;
        Emit(sink, sp, w.data(), len);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        EmitFloat(sink, sp, va_arg(ap, double), static_cast<char>(conv));
        break;
      case 'n':
        // Writing through an argument is never wanted from a format text.
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown or truncated conversion: copy it as it stands.
        for (const WCHAR* q = start; q <= p && *q; ++q) sink.Put(*q);
        if (!*p) --p;
        break;
    }
  }
  va_end(ap);
  sink.Finish();
  return sink.total > INT_MAX ? INT_MAX : static_cast<int>(sink.total);
}

int WFormat(WCHAR* out, size_t room, const WCHAR* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = WFormatV(out, room, format, ap);
  va_end(ap);
  return n;
}

std::u16string WFormatStringV(const WCHAR* format, va_list args) {
  WCHAR small[256];
  va_list ap;
  va_copy(ap, args);
  int need = WFormatV(small, 256, format, ap);
  va_end(ap);
  if (need < 256) return std::u16string(small, static_cast<size_t>(need));
  std::u16string out(static_cast<size_t>(need) + 1, u'\0');
  va_copy(ap, args);
  WFormatV(out.data(), out.size(), format, ap);
  va_end(ap);
  out.resize(static_cast<size_t>(need));
  return out;
}

std::u16string WFormatString(const WCHAR* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string s = WFormatStringV(format, ap);
  va_end(ap);
  return s;
}
