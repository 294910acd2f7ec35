// The field-type factory: one prompt class per field type.
#include <new>

#include "engine/screens/CmPromptButton.h"
#include "engine/screens/CmPromptCheckBox.h"
#include "engine/screens/CmPromptComboBox.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "engine/screens/CmPromptForm.h"
#include "engine/screens/CmPromptHostScreen.h"
#include "engine/screens/CmPromptImageList.h"
#include "engine/screens/CmPromptLabel.h"
#include "engine/screens/CmPromptListBox.h"
#include "engine/screens/CmPromptListView.h"
#include "engine/screens/CmPromptMultiList.h"
#include "engine/screens/CmPromptPicture.h"
#include "engine/screens/CmPromptTextBox.h"

// Picks the class from the field type and returns the new object as a raw pointer; nothing here
// keeps hold of it. Each allocation uses std::nothrow, so running out of memory yields nullptr
// instead of an exception, and the result has to be tested before use.
CmPrompt* CreatePrompt(int fieldType, CmScreenHost* host) {
  switch (fieldType) {
    case vxForm: return new (std::nothrow) CmPromptForm(fieldType, host);
    // Two types share one class here. The type goes on to the constructor, so the object can still
    // tell which of the two it was made for.
    case vxTextBox:
    case vxOptions: return new (std::nothrow) CmPromptTextBox(fieldType, host);
    case vxCheckBox: return new (std::nothrow) CmPromptCheckBox(fieldType, host);
    case vxButton: return new (std::nothrow) CmPromptButton(fieldType, host);
    case vxLabel:
    case vxVocollectTask: return new (std::nothrow) CmPromptLabel(fieldType, host);
    case vxFrame: return new (std::nothrow) CmPromptFrame(fieldType, host);
    case vxListBox: return new (std::nothrow) CmPromptListBox(fieldType, host);
    case vxComboBox: return new (std::nothrow) CmPromptComboBox(fieldType, host);
    case vxListView: return new (std::nothrow) CmPromptListView(fieldType, host);
    case vxMultiList: return new (std::nothrow) CmPromptMultiList(fieldType, host);
    case vxImage: return new (std::nothrow) CmPromptImage(fieldType, host);
    case vxSignature: return new (std::nothrow) CmPromptSignature(fieldType, host);
    case vxImageList: return new (std::nothrow) CmPromptImageList(fieldType, host);
    case vxDesktop: return new (std::nothrow) CmPromptDesktop(fieldType, host);
    case vxButtonList: return new (std::nothrow) CmPromptButtonList(fieldType, host);
    case vxDataGrid: return new (std::nothrow) CmPromptDataGrid(fieldType, host);
    case vxHostScreen: return new (std::nothrow) CmPromptHostScreen(fieldType, host);
    // An unknown number becomes a text box built with vxTextBox, not with the number received, so
    // the object carries a type that this switch knows.
    default: return new (std::nothrow) CmPromptTextBox(vxTextBox, host);
  }
}
