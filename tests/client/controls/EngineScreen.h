// Screens made by the engine's own prompt classes: each field's definition is
// what the engine writes for it, so that the client is tested against the
// real stream and not against a hand-made copy of it.
#pragma once

#include <memory>
#include <string>

#include "engine/screens/CmPrompt.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/engine/screens/ScreenTestHost.h"

namespace enginescreen {

// The definition of a field of `type` at prompt `prompt`, its field box at
// (left, top) of width x height, loaded from the design `source` (the
// type's design fields after the field reference). `prepare` may change the
// prompt before it is written.
template <class Prepare>
clienttest::Bytes Definition(screentest::TestHost& host, int type, int prompt, const std::u16string& source,
                             RECT field, Prepare&& prepare) {
  std::unique_ptr<CmPrompt> p(CreatePrompt(type, &host));
  p->SetPromptNumber(prompt);
  const std::u16string record = u"F\u0002" + std::u16string(1, static_cast<char16_t>(u'0' + prompt % 10)) + u"\u0002" + source;
  CdynBuf cursor(record.c_str(), 2);
  p->LoadFieldRef(cursor);
  p->ReloadDesign();
  CmAppearance& f = p->FieldBlock();
  f.left = field.left, f.top = field.top, f.width = field.right - field.left, f.height = field.bottom - field.top;
  p->ApplyFieldAnchors();
  prepare(*p);
  CbyteBuf out;
  p->Serialize(out, true);
  return clienttest::Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

inline clienttest::Bytes Definition(screentest::TestHost& host, int type, int prompt, const std::u16string& source,
                                    RECT field) {
  return Definition(host, type, prompt, source, field, [](CmPrompt&) {});
}

}  // namespace enginescreen
