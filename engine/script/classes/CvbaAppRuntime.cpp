// App members that drive the runtime's parts: the locale, the form timer, the
// macro runner, menus, message and input boxes, pick lists, the value store,
// typed characters and keys, the display and the client's balloon.
#include <string>

#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "data/CioVexlo.h"
#include "data/CmMacros.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmKeys.h"
#include "engine/screens/CmPromptListView.h"
#include "engine/script/CvbaConnUse.h"
#include "engine/script/classes/CvbaApp.h"
#include "interfaces/ScreenWire.h"
#include "platform/kernel/Clock.h"
#include "platform/net/Winsock.h"
#include "platform/window/PumpingCall.h"
#include "platform/window/Window.h"

namespace {

// Balloon sends its text under the wire's status command, so the client receives it as a record of
// that kind.
constexpr BYTE kRecordBalloon = ScreenWire::kCmdStatus;
// The longest single wait inside Sleep, and so the longest time a change of m_bAppActive or
// m_bStop goes unnoticed while no message arrives.
constexpr DWORD kSleepSliceMs = 334;
constexpr DWORD kWakeInput = 0x3F;

// A whole-number text: an optional '-' and digits only (an empty text counts).
bool IsWholeNumber(const WCHAR* text) {
  const WCHAR* p = text;
  if (*p == u'-') ++p;
  for (; *p; ++p)
    if (*p < u'0' || *p > u'9') return false;
  return true;
}

// The number of an argument that must hold one; false when it does not.
bool ArgNumber(const VARIANT* arg, LONG& out) {
  // A missing argument counts as 0 and succeeds. Only a given one that GetArgLong cannot convert
  // fails, which GetInput turns into a type mismatch.
  out = 0;
  if (!arg || VarIsMissing(arg)) return true;
  return GetArgLong(const_cast<VARIANT*>(arg), out);
}

}  // namespace

HRESULT CvbaApp::put_Locale(LONG locale) {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->ApplyLocale(static_cast<LCID>(locale));
    return S_OK;
  });
}

HRESULT CvbaApp::get_TimerEnabled(VARIANT_BOOL* on) {
  *on = VBool(m_pEnv && m_pEnv->m_ScriptHost.IsAppTimerOn());
  return S_OK;
}

HRESULT CvbaApp::put_TimerEnabled(VARIANT_BOOL on) {
  // SetAppTimer takes the switch and the interval together, so the present interval is handed back
  // to keep it.
  if (m_pEnv) m_pEnv->m_ScriptHost.SetAppTimer(on != VARIANT_FALSE, m_pEnv->m_ScriptHost.AppTimerMs());
  return S_OK;
}

HRESULT CvbaApp::get_TimerInterval(LONG* ms) {
  *ms = m_pEnv ? m_pEnv->m_ScriptHost.AppTimerMs() : 0;
  return S_OK;
}

HRESULT CvbaApp::put_TimerInterval(LONG ms) {
  // Here the switch keeps its state, and a negative interval is passed on as 0.
  if (m_pEnv) m_pEnv->m_ScriptHost.SetAppTimer(m_pEnv->m_ScriptHost.IsAppTimerOn(), ms < 0 ? 0 : ms);
  return S_OK;
}

HRESULT CvbaApp::CallMacro(BSTR macroName, VARIANT_BOOL queueOffline, SAFEARRAY* params, LONG* result) {
  *result = 0;  // MacroNotFound
  return GuardMember([&] {
    CioDataEnv* data = DataEnvOf(m_pEnv);
    if (!data) return S_OK;
    CmDataServices services(data);
    CmMacros macros(data, &services);
    int type = 0, tableKind = 0;
    // A name with no type entry, or with type 0, counts as absent. Execute is still called for it,
    // because the runner reports the reason, but its status is then replaced by 0.
    const bool exists = data->GetType(TextOf(macroName), type, tableKind) && type != 0;
    macros.Execute(TextOf(macroName), params, queueOffline != VARIANT_FALSE, nullptr, nullptr);
    // The runner's status codes are the script's macro results; a macro
    // that is not there was not run at all (the runner has said why).
    *result = exists ? macros.GetStatus() : 0;
    return S_OK;
  });
}

HRESULT CvbaApp::CallMenu(BSTR menuName) {
  return GuardMember([&] {
    if (m_pEnv) {
      // Set before the menu is called, for the same reason as in CallForm: the running event must
      // not write its response afterwards.
      m_pEnv->m_Events.SetRedirect();
      m_pEnv->CallMenu(TextOf(menuName));
    }
    return S_OK;
  });
}

HRESULT CvbaApp::ChangeLoginForm(BSTR formName) {
  return GuardMember([&] {
    if (!m_pEnv || !*TextOf(formName)) return S_OK;
    CstrBuf record;
    // The record is read only to prove that the form exists. An unknown name leaves the login form
    // as it was, and the script still gets S_OK.
    m_pEnv->m_Host.ReadData(kObjForms, TextOf(formName), &record, nullptr, nullptr);
    if (record.NotEmpty()) m_pEnv->m_strLoginForm.SetText(TextOf(formName));
    return S_OK;
  });
}

HRESULT CvbaApp::ConnAvailable(VARIANT* dataSource, VARIANT_BOOL* ok) {
  *ok = VARIANT_FALSE;
  return GuardMember([&]() -> HRESULT {
    if (!m_pEnv) return S_OK;
    // Earlier errors go first, so that what is recorded afterwards belongs to this check.
    m_pEnv->ClearErrors();
    CioDataEnv* data = DataEnvOf(m_pEnv);
    int index = -1;
    CstrBuf name;
    ArgText(dataSource, name);
    VARIANT empty;
    VariantInit(&empty);
    // The tests run left to right: no data environment, a source that does not resolve, and an
    // index without a connection all end in the same reported error. A null dataSource is resolved
    // as an empty variant.
    if (!data || !CmDataServices(data).ResolveAny(dataSource ? *dataSource : empty, index) ||
        !data->Connection(index)) {
      ReportScriptError(m_pEnv, m_ErrorInfo, u"App", u"CvbaApp::ConnAvailable", name.GetText(),
                        u"invalid source specified", false);
      return E_INVALIDARG;
    }
    // The host is asked about a pooled connection by its index; one that is not pooled counts as
    // available only while its own state is open.
    CioDataConn* conn = data->Connection(index);
    *ok = VBool(conn->IsPooled() ? m_pEnv->m_Host.ConnAvailable(index) : conn->GetState() == CioDataConn::kOpen);
    return S_OK;
  });
}

HRESULT CvbaApp::ExecuteMenuSelection(VARIANT* selection) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf text;
    if (!m_pEnv || !ArgText(selection, text) || text.IsEmpty()) return E_INVALIDARG;
    CmEnvironment& env = *m_pEnv;
    const LONG prompt = env.FindMenuPrompt();
    // The cast gives null when the menu prompt is not a list view, and the call then fails with
    // E_FAIL.
    auto* menu = prompt > 0 ? dynamic_cast<CmPromptListView*>(env.PromptAt(prompt)) : nullptr;
    if (!menu) return E_FAIL;
    LONG row = -1;
    // Whole numbers are taken as row numbers before any item text is tried, so an item shown as
    // "12" cannot be chosen by typing its text.
    if (IsWholeNumber(text.GetText())) {
      row = text.ToLong();
      if (env.m_bOneBasedLists) --row;  // the application counts rows from 1
    } else {
      row = menu->FindItem(text.GetText(), false);
    }
    // Rows count from 0 here. With one-based lists "1" has become 0, and "0" has become -1, which
    // is refused.
    if (row < 0 || row >= menu->GetCount()) return E_INVALIDARG;
    menu->SetIndex(row, -1, true);
    // The choice is not carried out here but left for the main loop. Row 2 of prompt 5 is passed
    // as "2", the character with code 1, and "5", with the row counted from 0.
    env.m_nPendingAction = kActEnterKey;
    env.m_strNextName.Format(u"%d%c%d", static_cast<int>(row), 1, static_cast<int>(prompt));
    return S_OK;
  });
}

HRESULT CvbaApp::GetInput(VARIANT* column, VARIANT* row, VARIANT* inputLength, VARIANT* result) {
  // Emptied before anything can fail, so an early return leaves the script an empty text and not
  // an old value.
  ResultText(result, u"");
  return GuardMember([&]() -> HRESULT {
    LONG c = 0, r = 0, length = 0;
    if (!ArgNumber(column, c) || !ArgNumber(row, r) || !ArgNumber(inputLength, length)) return DISP_E_TYPEMISMATCH;
    if (!m_pEnv) return S_OK;
    CstrBuf answer;
    m_pEnv->m_InputBox.Show(c, r, length < 0 ? 0 : length, &answer);
    ResultText(result, answer.GetText());
    return S_OK;
  });
}

HRESULT CvbaApp::GetValue(VARIANT* fldId, VARIANT* formName, VARIANT* result) {
  ResultText(result, u"");
  return GuardMember([&]() -> HRESULT {
    CstrBuf id, form, value;
    if (!ArgText(fldId, id) || !ArgText(formName, form)) return DISP_E_TYPEMISMATCH;
    if (!m_pEnv) return S_OK;
    // With a form name only the value store is read. Without one the current form's prompts are
    // asked first, and its field values only when no prompt answers to the name.
    if (form.NotEmpty()) {
      m_pEnv->m_Values.GetValue(form.GetText(), id.GetText(), value);
    } else if (!m_pEnv->PromptValueByName(id.GetText(), value, nullptr, true) && m_pEnv->m_pForms) {
      value.SetText(m_pEnv->m_pForms->FindFieldValue(id.GetText()));
    }
    ResultText(result, value.GetText());
    return S_OK;
  });
}

HRESULT CvbaApp::SetValue(VARIANT* fldId, VARIANT* value, VARIANT* formName) {
  return GuardMember([&]() -> HRESULT {
    CstrBuf id, text, form;
    if (!ArgText(fldId, id) || !ArgText(value, text) || !ArgText(formName, form)) return DISP_E_TYPEMISMATCH;
    if (!m_pEnv) return S_OK;
    CmEnvironment& env = *m_pEnv;
    // A named form gets the value in the store only; the prompts on the screen are not touched.
    if (form.NotEmpty()) {
      env.m_Values.SetValue(form.GetText(), id.GetText(), text.GetText());
      return S_OK;
    }
    if (!env.m_pForms) return S_OK;
    // The value is recorded with the current form even when no prompt is bound to the field; the
    // lookup below only decides whether one shows it.
    env.m_pForms->AddValue(id.GetText(), text.GetText());
    // A prompt's number or its field's name: the prompt bound to that field shows the value.
    if (const LONG field = env.m_pForms->FindPrompt(id.GetText()); field > 0) env.SetFieldValue(field, text.GetText());
    return S_OK;
  });
}

HRESULT CvbaApp::IpAddress(BSTR* address) {
  return GuardMember([&] {
    // The loopback address stays as the answer when any of the steps below fails.
    CstrBuf text(u"127.0.0.1");
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(1, 1), &wsa) == 0) {
      char host[256] = {};
      // One byte less than the zeroed buffer is offered, so the host name stays terminated even if
      // it fills the space.
      if (gethostname(host, sizeof host - 1) == 0) {
        if (hostent* h = gethostbyname(host); h && h->h_addr_list && h->h_addr_list[0]) {
          const auto* b = reinterpret_cast<const unsigned char*>(h->h_addr_list[0]);
          text.Format(u"%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        }
      }
      WSACleanup();
    }
    // Asking for the address also updates the environment's device address, with the loopback
    // fallback as well.
    if (m_pEnv) m_pEnv->m_strDeviceAddress.SetFromBuf(text);
    ResultBstr(address, text.GetText());
    return S_OK;
  });
}

HRESULT CvbaApp::MsgBox(BSTR messageText, LONG buttonType, SHORT defaultButton, VARIANT* userButtons,
                        VARIANT* captionText, VARIANT* result) {
  ResultText(result, u"");
  return GuardMember([&]() -> HRESULT {
    CstrBuf buttons, caption;
    // Both texts must convert before the box is shown, so a bad argument is reported without
    // bothering the user.
    if (!ArgText(userButtons, buttons) || !ArgText(captionText, caption)) return DISP_E_TYPEMISMATCH;
    if (!m_pEnv) return S_OK;
    CmMsgBox& box = m_pEnv->m_MsgBox;
    box.Show(TextOf(messageText), buttonType, defaultButton, buttons.GetText(), caption.GetText());
    ResultText(result, box.ResultText());
    return S_OK;
  });
}

HRESULT CvbaApp::SendChar(LONG keyAscii) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    VARIANT code;
    VariantInit(&code);
    code.vt = VT_I4;
    code.lVal = keyAscii;
    m_pEnv->ProcessCharV(code);  // a number that names no character is ignored
    return S_OK;
  });
}

HRESULT CvbaApp::SendKey(LONG keyCode) {
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    LONG key = keyCode;
    switch (keyCode) {
      case 9:
      // Codes 9 and 13 are both sent as the Tab key.
      case 13: key = vxkey::kTab; break;
      // These codes mean keys, not characters, and are moved above 0x10000 to tell them apart: 33
      // becomes 0x10021. So 46 does not type a full stop here; SendChar is the member for
      // characters.
      case 33: case 34: case 37: case 38: case 39: case 40: case 45: case 46:
        key = 0x10000 + keyCode;
        break;
      default:
        // The function keys get the same offset, 112 becoming 0x10070.
        if (keyCode >= 112 && keyCode <= 127) key = 0x10000 + keyCode;
        break;
    }
    // Above 0x10000 the code is a key, from 0 to 0xFFFF a character; 65 types "A". Negative codes
    // and 0x10000 itself are ignored.
    if (key > 0x10000) {
      m_pEnv->ProcessKey(key, false, false);
    } else if (key >= 0 && key <= 0xFFFF) {
      WCHAR c = static_cast<WCHAR>(key);
      m_pEnv->ProcessChar(c, 0);
    }
    return S_OK;
  });
}

HRESULT CvbaApp::SetDisplay(BSTR displayName, SHORT width, SHORT height) {
  return GuardMember([&] {
    if (m_pEnv && m_pEnv->m_pForms) m_pEnv->ApplyDisplay(TextOf(displayName), width, height);
    return S_OK;
  });
}

HRESULT CvbaApp::SetMenu(BSTR menuName) {
  return GuardMember([&] {
    if (m_pEnv) m_pEnv->SetMenu(TextOf(menuName));
    return S_OK;
  });
}

HRESULT CvbaApp::ShowList(BSTR list, VARIANT_BOOL forceDisplay, VARIANT* result) {
  ResultText(result, u"");
  return GuardMember([&] {
    if (!m_pEnv) return S_OK;
    m_pEnv->m_Menu.ShowList(TextOf(list), forceDisplay != VARIANT_FALSE);
    ResultText(result, m_pEnv->m_Menu.Result());
    return S_OK;
  });
}

HRESULT CvbaApp::Sleep(LONG seconds) {
  return GuardMember([&] {
    if (!m_pEnv || !m_pEnv->m_bAppActive) return S_OK;
    CmEnvironment& env = *m_pEnv;
    // The events the sleep lets run run inside it: they leave alone the
    // transaction the sleeping script began, as at a log-on's or a box's wait.
    vx::PumpingCall pumping;
    // A full refresh that is due goes out before the wait, so the user sees the script's screen
    // during the sleep and not after it.
    if (env.ScreenState().FullRefresh() && env.m_pClient) {
      env.m_pClient->SendScreen();
      PumpPendingMessages();
    }
    const uint64_t start = vx::ClockNow();
    // The number is widened before the multiplication, so a large count of seconds cannot
    // overflow. Zero or less gives no wait, though the refresh above has still been sent.
    const uint64_t span = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
    while (vx::ClockNow() - start < span && env.m_bAppActive && !env.m_bStop) {
      const uint64_t left = span - (vx::ClockNow() - start);
      // Waits for input or the end of the slice, whichever comes first. With no input, one second
      // passes as waits of about 334, 334 and 332 ms.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < kSleepSliceMs ? left : kSleepSliceMs),
                                kWakeInput);
      if (!PumpPendingMessages()) break;  // a quit message ends the session
    }
    return S_OK;
  });
}

HRESULT CvbaApp::GetString(VARIANT* textId, VARIANT* defaultText, BSTR* text) {
  ResultBstr(text, u"");
  return GuardMember([&]() -> HRESULT {
    CstrBuf id, fallback, found;
    if (!ArgText(textId, id) || !ArgText(defaultText, fallback)) return DISP_E_TYPEMISMATCH;
    // The answer is sought in order: the translation for the client's language, the default text,
    // then the id itself if it was given as text.
    if (m_pEnv) m_pEnv->m_Host.Translate(m_pEnv->m_lcidClient, id.GetText(), found);
    if (found.IsEmpty()) found.SetFromBuf(fallback);
    // ArgText has already turned the id into text, so its original type must be read from the
    // variant, beneath any nested references. A numeric id without translation or default
    // therefore gives an empty text, not its digits.
    const VARIANT* given = textId;
    while (given && given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) given = given->pvarVal;
    if (found.IsEmpty() && given && (given->vt & VT_TYPEMASK) == VT_BSTR) found.SetFromBuf(id);
    ResultBstr(text, found.GetText());
    return S_OK;
  });
}

HRESULT CvbaApp::Balloon(BSTR text, LONG duration) {
  return GuardMember([&] {
    // Only a graphical client that is connected gets the record; for others the call succeeds
    // without effect.
    if (!m_pEnv || m_pEnv->m_nClientKind != kClientGraphic || !m_pEnv->m_pClient) return S_OK;
    CbyteBuf record;
    record.WriteByte(kRecordBalloon);
    record.WriteString(TextOf(text));
    record.WriteShort(static_cast<SHORT>(duration));
    m_pEnv->m_pClient->Send(record);
    return S_OK;
  });
}
