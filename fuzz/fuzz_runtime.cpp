// The macro languages of text boxes and the SQL filter over hostile texts:
// default and edit macros, conditions and the filter's word list as a form's
// author (or a tampered database) could write them. Nothing may crash, and a
// filtered value may hold no statement separator, no "--" and no lone apostrophe.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/runtime/CmEnvironment.h"
#include "fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("runtime");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (u != 0) text += u;
  }
  // Up to U+001F the macros (or the filter words, one per U+001E), after it the value.
  const size_t cut = text.find(u'\x1f');
  const std::u16string macros = text.substr(0, cut);
  const std::u16string value = cut == std::u16string::npos ? std::u16string() : text.substr(cut + 1);

  CmEnvironment env;
  env.m_pForms = std::make_unique<CmForms>(&env);
  std::unique_ptr<CmPrompt> prompt(CreatePrompt(1, &env.m_pForms->Screen()));
  if (!prompt) return 0;
  switch (data[0] % 4) {
    case 0: {
      bool allow = (data[0] & 4) != 0;
      prompt->SetValue(value.c_str(), true);
      env.RunDefaults(*prompt, macros.c_str(), allow);
      break;
    }
    case 1: {
      CstrBuf v(value.c_str());
      bool invalid = false;
      env.RunEdits(*prompt, macros.c_str(), v, invalid);
      break;
    }
    case 2: {
      const size_t op = macros.find(u'\x1e');
      env.EvalCondition(value.c_str(), macros.substr(0, op).c_str(),
                        op == std::u16string::npos ? u"" : macros.substr(op + 1).c_str());
      break;
    }
    default: {
      for (size_t start = 0; start <= macros.size();) {
        size_t end = macros.find(u'\x1e', start);
        if (end == std::u16string::npos) end = macros.size();
        const std::u16string word = macros.substr(start, end - start);
        if (!word.empty()) env.m_InputFilter.WriteString(word.c_str());
        start = end + 1;
      }
      CstrBuf v(value.c_str());
      env.SanitizeSqlValue(v);
      const std::u16string out(v.GetText());
      if (out.find(u';') != std::u16string::npos || out.find(u"--") != std::u16string::npos) __builtin_trap();
      // Apostrophes come in pairs: no run of odd length.
      size_t run = 0;
      for (size_t i = 0; i <= out.size(); ++i) {
        if (i < out.size() && out[i] == u'\'') {
          ++run;
          continue;
        }
        if (run % 2 != 0) __builtin_trap();
        run = 0;
      }
      break;
    }
  }
  env.m_pForms.reset();
  return 0;
}
