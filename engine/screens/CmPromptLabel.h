// A caption without a value: field type 10, and 17 for a voice terminal's
// task label. Only the label block travels; four field-block ids are taken as
// the label's own.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptLabel : public CmPrompt {
 public:
  CmPromptLabel(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
};
