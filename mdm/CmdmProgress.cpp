/*
 * Passes each call on to an owned progress window, so that users of the header need not know the
 * window's class.
 */
#include "mdm/CmdmProgress.h"

#include "common/ui/CATLProgress.h"

CmdmProgressPopup::CmdmProgressPopup() : m_pPopup(std::make_unique<CATLProgress>()) {}

// Defined here, where the popup's class is complete, as unique_ptr needs to delete it.
CmdmProgressPopup::~CmdmProgressPopup() = default;

bool CmdmProgressPopup::Create(const WCHAR* caption) { return m_pPopup->Create(nullptr, caption, 0, 100, false); }

void CmdmProgressPopup::SetText(const WCHAR* text) { m_pPopup->SetText(text); }

void CmdmProgressPopup::SetPos(int percent) { m_pPopup->SetPos(percent); }

void CmdmProgressPopup::ShowBar(bool show) { m_pPopup->Show(show); }

HWND CmdmProgressPopup::GetHwnd() const { return m_pPopup->GetHwnd(); }
