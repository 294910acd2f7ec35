/*
 * Turns source text into a flat list of tokens in one pass. Lex makes a Lexer and calls Run, which
 * skips blanks and continued lines, picks a helper by the next character and appends the token
 * that the helper fills in. The helpers share the position pos_, and TakeSuffix and AfterOperand
 * settle characters whose meaning depends on their neighbours. The list ends with a Tok::End
 * token, or with a Tok::Error token holding the message at the first text that can't be read.
 * Words are matched to keywords through FoldName, so case doesn't matter.
 */
#include "platform/script/Lexer.h"

#include <cmath>
#include <unordered_map>

#include "platform/base/Utf16.h"
#include "platform/script/DateTime.h"

namespace vx::script {
namespace {

struct KwEntry {
  const char* text;
  Kw kw;
};

// A word missing here is lexed as a plain identifier. The spellings must be ASCII, because
// KeywordMap widens them char by char. Rem is left out since LexWord treats it as the start of a
// comment.
const KwEntry kKeywords[] = {
    {"And", Kw::And},         {"As", Kw::As},           {"Attribute", Kw::Attribute}, {"ByRef", Kw::ByRef},
    {"ByVal", Kw::ByVal},     {"Call", Kw::Call},       {"Case", Kw::Case},           {"Const", Kw::Const},
    {"Declare", Kw::Declare}, {"Dim", Kw::Dim},         {"Do", Kw::Do},               {"Each", Kw::Each},
    {"Else", Kw::Else},       {"ElseIf", Kw::ElseIf},   {"Empty", Kw::Empty},         {"End", Kw::End},
    {"EndIf", Kw::EndIf},     {"Enum", Kw::Enum},       {"Eqv", Kw::Eqv},             {"Erase", Kw::Erase},
    {"Exit", Kw::Exit},       {"False", Kw::False},     {"For", Kw::For},             {"Friend", Kw::Friend},
    {"Function", Kw::Function}, {"Global", Kw::Global}, {"GoSub", Kw::GoSub},         {"GoTo", Kw::GoTo},
    {"If", Kw::If},           {"Imp", Kw::Imp},         {"In", Kw::In},               {"Is", Kw::Is},
    {"Let", Kw::Let},         {"Like", Kw::Like},       {"Loop", Kw::Loop},           {"Me", Kw::Me},
    {"Mod", Kw::Mod},         {"New", Kw::New},         {"Next", Kw::Next},           {"Not", Kw::Not},
    {"Nothing", Kw::Nothing}, {"Null", Kw::Null},       {"On", Kw::On},               {"Option", Kw::Option},
    {"Optional", Kw::Optional}, {"Or", Kw::Or},         {"ParamArray", Kw::ParamArray}, {"Preserve", Kw::Preserve},
    {"Private", Kw::Private}, {"Property", Kw::Property}, {"Public", Kw::Public},     {"ReDim", Kw::ReDim},
    {"Resume", Kw::Resume},   {"Return", Kw::Return},   {"Select", Kw::Select},       {"Set", Kw::Set},
    {"Static", Kw::Static},   {"Sub", Kw::Sub},             {"Then", Kw::Then},
    {"To", Kw::To},           {"True", Kw::True},       {"Type", Kw::Type},           {"TypeOf", Kw::TypeOf},
    {"Until", Kw::Until},     {"Wend", Kw::Wend},       {"While", Kw::While},         {"With", Kw::With},
    {"WithEvents", Kw::WithEvents}, {"Xor", Kw::Xor},
};

// Built on the first call and shared from then on. The keys go through FoldName just as LexWord
// folds the words it looks up; the two must stay the same or keywords would no longer be found.
const std::unordered_map<std::u16string, Kw>& KeywordMap() {
  static const std::unordered_map<std::u16string, Kw> map = [] {
    std::unordered_map<std::u16string, Kw> m;
    for (const auto& e : kKeywords) {
      std::u16string s;
      for (const char* p = e.text; *p; ++p) s += static_cast<char16_t>(*p);
      m.emplace(FoldName(s), e.kw);
    }
    return m;
  }();
  return map;
}

// Every code unit from 0x80 up counts as a letter, so accented names work and both halves of a
// surrogate pair stay within one name.
bool IsIdentStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}
bool IsIdentPart(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Besides space and tab this takes the no-break space and the byte order mark, so a source that
// begins with the mark lexes as usual.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0xFEFF; }

class Lexer {
 public:
  explicit Lexer(const std::u16string& src) : s_(src) {}

  // To be called once per Lexer, as it moves out_ to the caller. Comments yield no token, but the
  // line break after one still yields its Newline.
  std::vector<Token> Run() {
    bool lineStart = true;
    bool space = true;
    while (true) {
      // Blanks and line continuations (" _" at the end of a line).
      while (pos_ < s_.size()) {
        char16_t c = s_[pos_];
        if (IsBlank(c)) {
          ++pos_;
          space = true;
        } else if (c == u'_' && space && ContinuationAhead()) {
          // This has to be tried before words, since "_" can also start an identifier. The blank
          // required before it keeps a name such as "total_" at the end of a line whole. No
          // Newline token is pushed, so the statement goes on, while line_ still counts the
          // physical line.
          ++pos_;
          while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
          if (pos_ < s_.size() && s_[pos_] == u'\r') ++pos_;
          if (pos_ < s_.size() && s_[pos_] == u'\n') ++pos_;
          ++line_;
          space = true;
        } else {
          break;
        }
      }
      if (pos_ >= s_.size()) break;
      char16_t c = s_[pos_];
      Token t;
      t.line = line_;
      t.spaceBefore = space;
      t.lineStart = lineStart;
      lineStart = false;
      space = false;
      if (c == u'\r' || c == u'\n') {
        // CR LF is one line break; a lone CR or a lone LF counts as one too.
        if (c == u'\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\n') ++pos_;
        ++pos_;
        t.kind = Tok::Newline;
        Push(std::move(t));
        ++line_;
        lineStart = true;
        space = true;
        continue;
      }
      if (c == u'\'') {
        SkipComment();
        continue;
      }
      if (IsIdentStart(c)) {
        if (!LexWord(t)) break;
        // LexWord borrows Tok::End to report Rem. That token is dropped here and never reaches the
        // list.
        if (t.kind == Tok::End) {  // Rem comment
          SkipComment();
          continue;
        }
        Push(std::move(t));
        continue;
      }
      if (c == u'[') {  // [Any Name]: an identifier that may hold blanks or be a keyword
        // The closing bracket must be on the same line and the name must not be empty. The keyword
        // table is not consulted, so [End] gives an identifier with the text "End".
        size_t end = s_.find(u']', pos_ + 1);
        size_t nl = s_.find_first_of(u"\r\n", pos_ + 1);
        if (end == std::u16string::npos || (nl != std::u16string::npos && nl < end) || end == pos_ + 1)
          return Fail(t, u"Invalid bracketed name");
        t.kind = Tok::Ident;
        t.text = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        Push(std::move(t));
        continue;
      }
      // ".5" is a number at the start of an expression or after a blank, but right after an
      // operand, as in "a.5", the point is left for LexOp.
      if (IsDigit(c) || (c == u'.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]) && !AfterOperand())) {
        if (!LexNumber(t)) return Fail(t, u"Invalid number");
        Push(std::move(t));
        continue;
      }
      if (c == u'&' && pos_ + 1 < s_.size()) {
        char16_t n = s_[pos_ + 1];
        if (n == u'H' || n == u'h' || n == u'O' || n == u'o') {
          // Without a valid first digit after the letter, the '&' is left to LexOp as an operator:
          // "a &Hour" is a concatenation with the name Hour, as 'o' is no hex digit.
          if (pos_ + 2 < s_.size() && (IsDigit(s_[pos_ + 2]) || ((n == u'H' || n == u'h') && IsHex(s_[pos_ + 2])))) {
            if (!LexRadix(t)) return Fail(t, u"Invalid number");
            Push(std::move(t));
            continue;
          }
        }
      }
      if (c == u'"') {
        if (!LexString(t)) return Fail(t, u"Unterminated string");
        Push(std::move(t));
        continue;
      }
      // A '#' that serves as a type character was already taken by TakeSuffix along with its name
      // or number, so one met here is read as the start of a date.
      if (c == u'#') {
        if (!LexDate(t)) return Fail(t, u"Invalid date literal");
        Push(std::move(t));
        continue;
      }
      if (!LexOp(t)) return Fail(t, u"Invalid character");
      Push(std::move(t));
    }
    // The closing token carries lineStart, as though it stood on a line of its own.
    Token end;
    end.line = line_;
    end.kind = Tok::End;
    end.lineStart = true;
    Push(std::move(end));
    return std::move(out_);
  }

 private:
  static bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

  void Push(Token&& t) { out_.push_back(std::move(t)); }

  // Ends the lexing: the error becomes the last token, with the line number already set in t, and
  // no Tok::End follows it.
  std::vector<Token> Fail(Token& t, const char16_t* msg) {
    t.kind = Tok::Error;
    t.text = msg;
    out_.push_back(std::move(t));
    return std::move(out_);
  }

  // Whether the previous token can end an operand: then "." is member access, not a number.
  bool AfterOperand() const {
    if (out_.empty()) return false;
    const Token& p = out_.back();
    // A blank before the point breaks the link to the operand, so "x .5" gives a name and then a
    // number.
    if (p.kind == Tok::Ident || p.kind == Tok::Int || p.kind == Tok::Float || p.kind == Tok::String) return !SpaceBeforeHere();
    if (p.kind == Tok::Op && p.op == Op::RParen) return !SpaceBeforeHere();
    return false;
  }
  bool SpaceBeforeHere() const { return pos_ > 0 && IsBlank(s_[pos_ - 1]); }

  bool ContinuationAhead() const {
    size_t p = pos_ + 1;
    while (p < s_.size() && IsBlank(s_[p])) ++p;
    return p >= s_.size() || s_[p] == u'\r' || s_[p] == u'\n';
  }

  // Stops at the line break without consuming it, so that Run still pushes the Newline token.
  void SkipComment() {
    // A comment runs to the end of the line; a continuation mark at its end carries it on.
    while (pos_ < s_.size()) {
      char16_t c = s_[pos_];
      if (c == u'\r' || c == u'\n') {
        size_t back = pos_;
        while (back > 0 && IsBlank(s_[back - 1])) --back;
        // The mark counts only with a blank before it, as in code. A comment ending in "name_"
        // stops at its line end, one ending in "name _" goes on to the next line.
        if (back >= 2 && s_[back - 1] == u'_' && IsBlank(s_[back - 2])) {
          if (c == u'\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\n') ++pos_;
          ++pos_;
          ++line_;
          continue;
        }
        return;
      }
      ++pos_;
    }
  }

  bool LexWord(Token& t) {
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentPart(s_[pos_])) ++pos_;
    std::u16string word = s_.substr(start, pos_ - start);
    std::u16string key = FoldName(word);
    if (key == u"rem") {
      t.kind = Tok::End;
      return true;
    }
    auto it = KeywordMap().find(key);
    if (it != KeywordMap().end()) {
      t.kind = Tok::Keyword;
      t.kw = it->second;
      t.text = std::move(word);
      return true;
    }
    t.kind = Tok::Ident;
    t.text = std::move(word);
    // Only identifiers take a type character; the keyword branch has returned by now, so a '$' or
    // '&' after a keyword stays a separate character.
    TakeSuffix(t);
    return true;
  }

  // A type character right after a name or number. '!' followed by a name is the
  // member-by-name operator instead, and '&' followed by an operand is concatenation.
  void TakeSuffix(Token& t) {
    if (pos_ >= s_.size()) return;
    char16_t c = s_[pos_];
    if (c == u'$') {
      t.suffix = c;
      ++pos_;
      return;
    }
    if (c == u'%' || c == u'&' || c == u'!' || c == u'#' || c == u'@') {
      char16_t n = pos_ + 1 < s_.size() ? s_[pos_ + 1] : u' ';
      // What follows decides: "a&b" leaves the '&' as an operator, while "a& " takes it as a
      // suffix. "rs!Name" likewise keeps its '!' for LexOp.
      if (IsIdentPart(n) || n == u'"' || n == u'[' || n == u'.') return;
      if (c == u'&' && (n == u'(')) return;
      t.suffix = c;
      ++pos_;
    }
  }

  bool LexNumber(Token& t) {
    size_t start = pos_;
    bool isFloat = false;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == u'.' && pos_ + 1 <= s_.size()) {
      isFloat = true;
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == u'E' || s_[pos_] == u'e' || s_[pos_] == u'D' || s_[pos_] == u'd')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == u'+' || s_[p] == u'-')) ++p;
      // The exponent is taken only if a digit follows the letter and the optional sign. Otherwise
      // pos_ stays on the letter and the check after TakeSuffix rejects the number, as in "1E+".
      if (p < s_.size() && IsDigit(s_[p])) {
        isFloat = true;
        pos_ = p;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      }
    }
    std::string text;
    for (size_t i = start; i < pos_; ++i) {
      char c = static_cast<char>(s_[i]);
      // Basic also writes exponents with D, which strtod doesn't know: "1D3" is read as "1e3",
      // giving 1000.
      text += (c == 'D' || c == 'd') ? 'e' : c;
    }
    TakeSuffix(t);
    // A letter stuck to a number, as in "12abc", is an error rather than the start of a new token.
    if (pos_ < s_.size() && IsIdentStart(s_[pos_]) && s_[pos_] != u'_') return false;
    double v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    // Whole numbers up to 2147483647 become Int; 2147483648, a point, an exponent or one of the
    // suffixes '!', '#' and '@' makes a Float. The suffix stays in the token for later use.
    if (!isFloat && t.suffix != u'!' && t.suffix != u'#' && t.suffix != u'@' && v <= 2147483647.0) {
      t.kind = Tok::Int;
      t.ival = static_cast<int64_t>(v);
    } else {
      t.kind = Tok::Float;
      t.fval = v;
    }
    return true;
  }

  // &H1F, &O17 (and &17): 16-bit when the digits fit 16 bits, else 32-bit; a
  // trailing '&' asks for 32 bits. The bit pattern is kept (&HFFFF is -1).
  bool LexRadix(Token& t) {
    pos_ += 1;
    const bool hex = s_[pos_] == u'H' || s_[pos_] == u'h';
    ++pos_;
    uint64_t v = 0;
    int digits = 0;
    while (pos_ < s_.size()) {
      char16_t c = s_[pos_];
      int d;
      if (IsDigit(c)) {
        d = c - u'0';
      } else if (hex && c >= u'A' && c <= u'F') {
        d = c - u'A' + 10;
      } else if (hex && c >= u'a' && c <= u'f') {
        d = c - u'a' + 10;
      } else {
        break;
      }
      if (!hex && d > 7) return false;
      v = v * (hex ? 16 : 8) + static_cast<uint64_t>(d);
      // Checking after each digit keeps v within 32 bits, so the next multiplication can't
      // overflow the 64-bit variable. Leading zeros are harmless, as the value is tested and not
      // the count of digits.
      if (v > 0xFFFFFFFFull) return false;
      ++digits;
      ++pos_;
    }
    if (digits == 0) return false;
    TakeSuffix(t);
    if (pos_ < s_.size() && IsIdentPart(s_[pos_])) return false;
    t.kind = Tok::Int;
    // &HFFFF is 65535 and wraps to -1 as 16 bits, while &HFFFF& stays 65535. &H10000 no longer
    // fits 16 bits and gives 65536 with the suffix '&' set here.
    if (v <= 0xFFFF && t.suffix != u'&') {
      t.ival = static_cast<int16_t>(static_cast<uint16_t>(v));
      t.suffix = t.suffix ? t.suffix : u'%';
    } else {
      t.ival = static_cast<int32_t>(static_cast<uint32_t>(v));
      t.suffix = u'&';
    }
    return true;
  }

  bool LexString(Token& t) {
    ++pos_;
    std::u16string text;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] == u'\r' || s_[pos_] == u'\n') return false;
      char16_t c = s_[pos_++];
      if (c == u'"') {
        // pos_ is already past the first quote, so a second one right here is a doubled quote that
        // stands for one character: "a""b" holds a"b.
        if (pos_ < s_.size() && s_[pos_] == u'"') {
          text += u'"';
          ++pos_;
          continue;
        }
        break;
      }
      text += c;
    }
    t.kind = Tok::String;
    t.text = std::move(text);
    return true;
  }

  // Needs the closing '#' on the same line and text that ParseDateLiteral accepts. pos_ moves only
  // on success, and the date is stored as a double in fval.
  bool LexDate(Token& t) {
    size_t end = pos_ + 1;
    while (end < s_.size() && s_[end] != u'#' && s_[end] != u'\r' && s_[end] != u'\n') ++end;
    if (end >= s_.size() || s_[end] != u'#') return false;
    double d = 0;
    if (!ParseDateLiteral(std::u16string_view(s_).substr(pos_ + 1, end - pos_ - 1), &d)) return false;
    t.kind = Tok::Date;
    t.fval = d;
    pos_ = end + 1;
    return true;
  }

  // Takes the longest match: "<>", "<=", ">=" and ":=" are single tokens when written without a
  // blank between, whereas "=<" gives two. A lone ':' gets its own kind, Tok::Colon, instead of an
  // operator.
  bool LexOp(Token& t) {
    char16_t c = s_[pos_];
    char16_t n = pos_ + 1 < s_.size() ? s_[pos_ + 1] : 0;
    t.kind = Tok::Op;
    size_t len = 1;
    switch (c) {
      case u'+': t.op = Op::Plus; break;
      case u'-': t.op = Op::Minus; break;
      case u'*': t.op = Op::Star; break;
      case u'/': t.op = Op::Slash; break;
      case u'\\': t.op = Op::Backslash; break;
      case u'^': t.op = Op::Caret; break;
      case u'&': t.op = Op::Amp; break;
      case u'=': t.op = Op::Eq; break;
      case u'(': t.op = Op::LParen; break;
      case u')': t.op = Op::RParen; break;
      case u',': t.op = Op::Comma; break;
      case u'.': t.op = Op::Dot; break;
      case u'!': t.op = Op::Bang; break;
      case u';': t.op = Op::Semicolon; break;
      case u'<':
        if (n == u'>') {
          t.op = Op::Ne;
          len = 2;
        } else if (n == u'=') {
          t.op = Op::Le;
          len = 2;
        } else {
          t.op = Op::Lt;
        }
        break;
      case u'>':
        if (n == u'=') {
          t.op = Op::Ge;
          len = 2;
        } else {
          t.op = Op::Gt;
        }
        break;
      case u':':
        if (n == u'=') {
          t.op = Op::Assign;
          len = 2;
        } else {
          t.kind = Tok::Colon;
        }
        break;
      default:
        return false;
    }
    pos_ += len;
    return true;
  }

  // Held by reference, so the source has to outlive the Lexer. Lex meets this by using a temporary
  // Lexer within one expression.
  const std::u16string& s_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<Token> out_;
};

}  // namespace

// Works one code unit at a time, so the length never changes. ASCII capitals are shifted by 32
// ("REM" becomes "rem"), other characters go through WCharFold, and surrogates are left alone
// because half a pair can't be folded by itself.
std::u16string FoldName(const std::u16string& name) {
  std::u16string out(name);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + 32);
    } else if (c >= 0x80 && (c < 0xD800 || c > 0xDFFF)) {
      c = static_cast<char16_t>(WCharFold(c));
    }
  }
  return out;
}

// Returns the spelling from the table, whatever case the source used, or "" for a value without an
// entry. The pointer refers to a string literal and must not be freed.
const char* KeywordText(Kw kw) {
  for (const auto& e : kKeywords)
    if (e.kw == kw) return e.text;
  return "";
}

std::vector<Token> Lex(const std::u16string& src) { return Lexer(src).Run(); }

}  // namespace vx::script
