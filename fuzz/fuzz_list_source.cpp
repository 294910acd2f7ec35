// A list's stored source as a form's design holds it: entries separated by
// U+0003, cells by "|", an outline list's entries optionally marked with their
// expanded flag, indent and value. A tampered database can hold any text
// there; loading it, walking the outline and sending the rows may not crash.
// The first byte picks the list: bit 0 an outline list, else a list box.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/runtime/CmEnvironment.h"
#include "engine/screens/CmPromptListBox.h"
#include "fuzz/FuzzRoot.h"
#include "fuzz/FuzzText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("list_source");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string source = fuzztext::Units(data + 1, size - 1);
  // The design's own separators cannot stand inside one of its fields.
  for (char16_t& u : source)
    if (u == 0x0001 || u == 0x0002 || u == 0x0004) u = u'|';
  CmEnvironment env;
  env.m_pForms = std::make_unique<CmForms>(&env);
  std::unique_ptr<CmPrompt> prompt(CreatePrompt((data[0] & 1) ? vxMultiList : vxListBox, &env.m_pForms->Screen()));
  if (!prompt) return 0;
  auto* list = static_cast<CmPromptListBox*>(prompt.get());
  const std::u16string ref = u"List\u00027\u0002" + source;
  CdynBuf cursor(ref.c_str(), 2);
  list->LoadFieldRef(cursor);
  for (LONG key : {0x10028L, 0x10023L, 0x10026L, 0x10024L}) list->PreTranslateKey(key, false, 0);
  CbyteBuf block;
  list->Content().WriteBlock(block);
  prompt.reset();
  env.m_pForms.reset();
  return 0;
}
