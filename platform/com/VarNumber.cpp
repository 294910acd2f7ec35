// Exact decimal numbers and number texts for the automation conversions.
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/com/VarInternal.h"

namespace vx::var {
namespace {

using u128 = unsigned __int128;

// The no-break space counts as blank too, as some locales group digits with it.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Zero gives the empty string, which is how DecNum holds zero. The digits come out lowest first
// and are then reversed; a 128-bit value has at most 39, so buf is large enough.
std::string U128ToDigits(u128 v) {
  if (v == 0) return {};
  char buf[48] = {};
  int n = 0;
  while (v) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string s(n, '0');
  for (int i = 0; i < n; ++i) s[i] = buf[n - 1 - i];
  return s;
}

// Digits (at most 38) to an unsigned value.
u128 DigitsToU128(const std::string& d) {
  // 38 digits fit because 10^38 is below 2^128. The empty string gives 0.
  u128 v = 0;
  for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// Rounds the digit string to keep `keep` digits (keep may be <= 0) with
// banker's rounding; returns the kept digits (may gain one digit on carry).
std::string RoundDigits(const std::string& d, long keep, bool* carried) {
  *carried = false;
  // Nothing is dropped, so nothing is rounded.
  if (keep >= static_cast<long>(d.size())) return d;
  std::string head = keep > 0 ? d.substr(0, keep) : std::string();
  // The first dropped digit, and whether anything non-zero follows it.
  char first = keep >= 0 ? d[keep] : '0';
  // Tells an exact half from more than a half: after the first dropped digit of 2.5 nothing
  // follows, in 2.501 something does.
  bool rest = false;
  for (size_t i = static_cast<size_t>(keep >= 0 ? keep + 1 : 0); i < d.size(); ++i)
    if (d[i] != '0') rest = true;
  if (keep < 0) {
    // Everything lies below the rounding digit: less than half.
    return head;
  }
  // An exact half rounds up only when the last kept digit is odd: "25" kept to one digit is "2",
  // "35" is "4" and "251" is "3". With nothing kept, the last digit counts as an even 0, so "5"
  // gives the empty string and "51" gives "1".
  bool up = first > '5' || (first == '5' && (rest || (!head.empty() && ((head.back() - '0') & 1))));
  if (!up) return head;
  // The carry runs left through the nines. "995" kept to two digits turns "99" into "00" and then
  // gains a 1 in front, "100".
  int i = static_cast<int>(head.size()) - 1;
  while (i >= 0 && head[i] == '9') head[i--] = '0';
  if (i < 0) {
    head.insert(head.begin(), '1');
    *carried = true;
  } else {
    ++head[i];
  }
  return head;
}

}  // namespace

// Restores the form the other functions rely on, where IsZero only looks for an empty string.
// Trailing zeros move into the exponent: "001200" with exp 0 becomes "12" with exp 2.
void DecNum::Normalize() {
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  size_t trail = 0;
  while (trail < digits.size() && digits[digits.size() - 1 - trail] == '0') ++trail;
  digits.resize(digits.size() - trail);
  exp += static_cast<long>(trail);
  // Zero keeps neither sign nor exponent, so there is one zero and no "-0".
  if (digits.empty()) {
    exp = 0;
    neg = false;
  }
}

DecNum DecNumFromInt(__int128 v) {
  DecNum n;
  n.neg = v < 0;
  // Negating in the unsigned type also works for the lowest __int128, whose positive value the
  // signed type cannot hold.
  u128 mag = v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  n.digits = U128ToDigits(mag);
  n.Normalize();
  return n;
}

DecNum DecNumFromCy(CY cy) {
  DecNum n = DecNumFromInt(cy.int64);
  // A CY counts ten-thousandths: 12.5 is stored as 125000, which normalizes to "125" with exp 3,
  // and minus 4 gives -1. Zero is skipped to keep its exponent at 0.
  if (!n.IsZero()) n.exp -= 4;
  return n;
}

DecNum DecNumFromDecimal(const DECIMAL& d) {
  DecNum n;
  // The 96-bit mantissa lies in two fields, Hi32 above Lo64. Normalize drops trailing decimals, so
  // 1.50 and 1.5 give the same DecNum.
  u128 mag = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
  n.digits = U128ToDigits(mag);
  n.neg = (d.sign & DECIMAL_NEG) != 0;
  n.exp = -static_cast<long>(d.scale);
  n.Normalize();
  return n;
}

bool DecNumFromReal(double x, DecNum* out) {
  if (!std::isfinite(x)) return false;
  char buf[64];
  // 14 digits after the point plus the one before it make 15. The buffer has ample room for the
  // closing zero that the scan and strtol need.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  *r.ptr = 0;
  // "d.dddddddddddddde+xx"
  DecNum n;
  const char* p = buf;
  if (*p == '-') {
    n.neg = true;
    ++p;
  }
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') n.digits.push_back(*p);
  long e = 0;
  if (*p == 'e') e = std::strtol(p + 1, nullptr, 10);
  // The exponent belonged to the first digit and now has to belong to the last. For 0.1 there are
  // 15 digits and e is -1, so exp is -15; Normalize strips 14 zeros and leaves "1" with exp -1.
  n.exp = e - static_cast<long>(n.digits.size()) + 1;
  n.Normalize();
  *out = n;
  return true;
}

NumResult RoundToInt(const DecNum& n, __int128* out) {
  std::string digits;
  if (n.exp >= 0) {
    // Tested before the zeros are appended, so a huge exponent cannot ask for a huge string.
    if (static_cast<long>(n.digits.size()) + n.exp > 38) return NumResult::Overflow;
    digits = n.digits + std::string(static_cast<size_t>(n.exp), '0');
  } else {
    bool carried = false;
    // Size plus exp is the number of digits before the decimal point. 12.5 is "125" with exp -1,
    // keeps two and gives 12; 13.5 gives 14. For 0.05 it is -1 and the result is 0.
    digits = RoundDigits(n.digits, static_cast<long>(n.digits.size()) + n.exp, &carried);
    if (digits.size() > 38) return NumResult::Overflow;
  }
  u128 mag = DigitsToU128(digits);
  if (mag > (static_cast<u128>(1) << 126)) return NumResult::Overflow;
  *out = n.neg ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
  return NumResult::Ok;
}

NumResult RoundToInt(double x, __int128* out) {
  // NaN and infinities report Overflow too. The limit of 1e37 keeps the cast below within
  // __int128.
  if (!std::isfinite(x) || std::fabs(x) > 1e37) return NumResult::Overflow;
  double f = std::floor(x);
  double diff = x - f;
  // floor goes down for negatives as well, so the same test serves both signs: -2.5 has floor -3
  // and diff 0.5, -3 is odd, and the result is -2.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  *out = static_cast<__int128>(f);
  return NumResult::Ok;
}

NumResult DecNumToReal(const DecNum& n, double* out) {
  if (n.IsZero()) {
    *out = 0.0;
    return NumResult::Ok;
  }
  // Magnitude of the leading digit's power of ten.
  long magnitude = static_cast<long>(n.digits.size()) + n.exp;
  // magnitude counts the digits before the point, so the value is at least 10^(magnitude-1). Above
  // 310 no double can hold it, and below -330 it is smaller than the smallest one. from_chars
  // decides the cases in between.
  if (magnitude > 310) return NumResult::Overflow;
  if (magnitude < -330) {
    *out = n.neg ? -0.0 : 0.0;
    return NumResult::Ok;
  }
  // At most 40 digits are passed on, and the exponent grows by the number cut off: 45 digits with
  // exp -3 become 40 digits with exponent 2.
  std::string s = n.digits.substr(0, 40) + "e" +
                  std::to_string(n.exp + static_cast<long>(n.digits.size() > 40 ? n.digits.size() - 40 : 0));
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports too large and too small with the same code; magnitude tells them apart.
    // Too small counts as zero.
    if (magnitude > 0) return NumResult::Overflow;
    v = 0;
  } else if (r.ec != std::errc()) {
    return NumResult::NotANumber;
  }
  if (!std::isfinite(v)) return NumResult::Overflow;
  *out = n.neg ? -v : v;
  return NumResult::Ok;
}

NumResult DecNumToDecimal(const DecNum& in, DECIMAL* out) {
  DecNum n = in;
  n.Normalize();
  const u128 max96 = (static_cast<u128>(1) << 96) - 1;
  long scale = n.exp < 0 ? -n.exp : 0;
  std::string digits = n.digits;
  if (n.exp > 0) {
    // 2^96 has 29 digits, so a longer integer cannot fit. The test also bounds the append below.
    if (static_cast<long>(digits.size()) + n.exp > 29) return NumResult::Overflow;
    digits.append(static_cast<size_t>(n.exp), '0');
  }
  // Too many decimals, or a mantissa beyond 96 bits: drop decimals by rounding.
  auto fits = [&](const std::string& d) { return d.size() < 29 || (d.size() == 29 && DigitsToU128(d) <= max96); };
  // Through each pass the value is digits x 10^-scale. A fraction of thirty 3s has scale 30 and
  // drops two, leaving 28 digits at scale 28. A 29-digit mantissa still above 96 bits loses one
  // more decimal per pass.
  while (scale > 0 && (scale > DECIMAL_MAX_SCALE || !fits(digits))) {
    long drop = scale > DECIMAL_MAX_SCALE ? scale - DECIMAL_MAX_SCALE : 1;
    if (!fits(digits) && digits.size() > 29) drop = std::max(drop, static_cast<long>(digits.size()) - 29);
    // Only decimals may go. If the integer part alone is too large, scale reaches 0 and the test
    // after the loop reports Overflow.
    drop = std::min(drop, scale);
    bool carried = false;
    digits = RoundDigits(digits, static_cast<long>(digits.size()) - drop, &carried);
    scale -= drop;
  }
  if (!fits(digits)) return NumResult::Overflow;
  u128 mag = DigitsToU128(digits);
  std::memset(out, 0, sizeof *out);
  out->scale = static_cast<BYTE>(scale);
  // A negative value rounded away to nothing loses its sign.
  out->sign = (n.neg && mag != 0) ? DECIMAL_NEG : 0;
  out->Hi32 = static_cast<ULONG>(mag >> 64);
  out->Lo64 = static_cast<ULONGLONG>(mag);
  return NumResult::Ok;
}

bool ParseNumberText(std::u16string_view t, const VarLocale& loc, DecNum* out) {
  size_t b = 0, e = t.size();
  while (b < e && IsBlank(t[b])) ++b;
  while (e > b && IsBlank(t[e - 1])) --e;
  t = t.substr(b, e - b);
  if (t.empty()) return false;
  bool neg = false;
  bool signSeen = false;
  // Parentheses count as the one sign allowed, so "(5)" is -5 while "(-5)" and "-5-" fail.
  if (t.front() == u'(' && t.back() == u')') {
    neg = true;
    signSeen = true;
    t = t.substr(1, t.size() - 2);
  }
  if (!t.empty() && (t.front() == u'-' || t.front() == u'+')) {
    if (signSeen) return false;
    neg = t.front() == u'-';
    signSeen = true;
    t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  }
  if (!t.empty() && (t.back() == u'-' || t.back() == u'+')) {
    if (signSeen) return false;
    neg = t.back() == u'-';
    t.remove_suffix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  }
  if (t.empty()) return false;

  DecNum n;
  n.neg = neg;
  // &H hexadecimal, &O octal integers.
  if (t.size() >= 3 && t[0] == u'&') {
    int base = (t[1] == u'H' || t[1] == u'h') ? 16 : (t[1] == u'O' || t[1] == u'o') ? 8 : 0;
    if (!base) return false;
    u128 v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      char16_t c = t[i];
      // 99 stands for no digit at all and lies above both bases, so the one test below also
      // refuses an 8 in an octal number.
      int d = IsDigit(c) ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : 99;
      if (d >= base) return false;
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
      // Tested after each digit, so v cannot wrap. The value is unsigned: &HFFFFFFFF is
      // 4294967295, not -1, and a sign in front still applies.
      if (v >> 64) return false;
    }
    n.digits = U128ToDigits(v);
    n.Normalize();
    *out = n;
    return true;
  }

  size_t i = 0;
  bool anyDigit = false;
  // Integer part, thousands separators allowed between digits.
  auto isThousand = [&](char16_t c) {
    // Where the locale groups with a no-break space, an ordinary typed space is taken as well.
    return c == loc.thousandSep || (loc.thousandSep == u'\u00A0' && c == u' ');
  };
  while (i < t.size()) {
    if (IsDigit(t[i])) {
      n.digits.push_back(static_cast<char>(t[i]));
      anyDigit = true;
      ++i;
    } else if (isThousand(t[i]) && anyDigit && i + 1 < t.size() && IsDigit(t[i + 1])) {
      // Group lengths are not checked: with a comma as separator "1,00" reads as 100. A separator
      // with no digit after it ends the loop and fails the text at the end.
      ++i;
    } else {
      break;
    }
  }
  if (i < t.size() && t[i] == loc.decimalSep) {
    ++i;
    while (i < t.size() && IsDigit(t[i])) {
      n.digits.push_back(static_cast<char>(t[i]));
      // Each decimal shifts the exponent: "12.50" gives "1250" with exp -2, normalized to "125"
      // with exp -1. Digits may be missing on one side, so ".5" and "5." both pass.
      --n.exp;
      anyDigit = true;
      ++i;
    }
  }
  if (!anyDigit) return false;
  if (i < t.size() && (t[i] == u'E' || t[i] == u'e' || t[i] == u'D' || t[i] == u'd')) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) eneg = t[i++] == u'-';
    if (i >= t.size() || !IsDigit(t[i])) return false;
    long ev = 0;
    while (i < t.size() && IsDigit(t[i])) {
      // Stops growing before it can overflow a long. The further digits are still consumed, and
      // the value is far beyond what the conversions accept.
      if (ev < 100000) ev = ev * 10 + (t[i] - u'0');
      ++i;
    }
    n.exp += eneg ? -ev : ev;
  }
  // Anything left over, as in "12abc", fails the whole text.
  if (i != t.size()) return false;
  n.Normalize();
  *out = n;
  return true;
}

std::u16string FormatDecNum(const DecNum& n, const VarLocale& loc) {
  // Relies on a normalized number, here for zero and below for having no trailing decimals to
  // strip.
  if (n.IsZero()) return u"0";
  std::u16string s;
  if (n.neg) s.push_back(u'-');
  long len = static_cast<long>(n.digits.size());
  if (n.exp >= 0) {
    for (char c : n.digits) s.push_back(static_cast<char16_t>(c));
    s.append(static_cast<size_t>(n.exp), u'0');
  } else {
    // The number of digits before the separator. "125" with exp -1 gives 2 and "12.5"; "5" with
    // exp -3 gives -2, so two zeros follow the separator in "0.005".
    long intLen = len + n.exp;
    if (intLen <= 0) {
      s += u'0';
      s.push_back(loc.decimalSep);
      s.append(static_cast<size_t>(-intLen), u'0');
      for (char c : n.digits) s.push_back(static_cast<char16_t>(c));
    } else {
      for (long i = 0; i < len; ++i) {
        if (i == intLen) s.push_back(loc.decimalSep);
        s.push_back(static_cast<char16_t>(n.digits[i]));
      }
    }
  }
  return s;
}

std::u16string FormatReal(double x, int precision, const VarLocale& loc) {
  // -0.0 compares equal to 0, so the assignment replaces it with a positive zero.
  if (x == 0) x = 0;  // no "-0"
  char buf[64];
  // to_chars ignores the C locale and writes a point and a small e, so both are swapped while
  // copying.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision);
  std::u16string s;
  for (const char* p = buf; p < r.ptr; ++p) {
    char c = *p;
    if (c == '.')
      s.push_back(loc.decimalSep);
    else if (c == 'e')
      s.push_back(u'E');
    else
      s.push_back(static_cast<char16_t>(c));
  }
  return s;
}

}  // namespace vx::var
