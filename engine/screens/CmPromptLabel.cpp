/*
 * Redirects four field settings to the label's own ids before the base class stores the value; any
 * other id passes through unchanged.
 */
#include "engine/screens/CmPromptLabel.h"

using namespace ScreenWire;

bool CmPromptLabel::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_FIELD_AUTOSIZE: id = PROP_LABEL_AUTOSIZE; break;
    case PROP_FIELD_THEME: id = PROP_LABEL_THEME; break;
    case PROP_FIELD_WIDTH: id = PROP_LABEL_WIDTH; break;
    case PROP_FIELD_HEIGHT: id = PROP_LABEL_HEIGHT; break;
    default: break;
  }
  return CmPrompt::SetProperty(id, index, subIndex, v);
}
