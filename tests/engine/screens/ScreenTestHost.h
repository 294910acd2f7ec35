// A host for prompts in tests: a form of fields held in memory, a client kind
// and screen size to choose, the events and boxes recorded, and optionally
// an application database (objects through CioVexlo, lookups through SQLite).
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/CioVexlo.h"
#include "engine/screens/CmPrompt.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"
#include "platform/base/Utf16.h"

namespace screentest {

// A null pointer is read as empty text, so optional strings can be passed straight in.
inline std::string U8(const WCHAR* s) { return Utf16ToUtf8(s ? s : u""); }

struct Field {
  std::u16string value;
  std::u16string defaultText;
  bool entered = false;
};

// The theme gets a pointer to this host while members declared after it are not yet constructed.
// Load therefore runs in the constructor body, when every member exists and can answer a call back
// into the host.
class TestHost : public CmScreenHost, public CmThemeOwner {
 public:
  TestHost() : theme(this) { theme.Load(u"", false); }

  // The grid tests use 1 for a graphic client and 2 for a terminal.
  int clientKind = 1;
  int terminalWidth = 20;
  LONG formWidth = 240, formHeight = 300, screenWidth = 240, screenHeight = 320;
  BYTE flags = 0;
  int refocus = 0;
  int current = -1;
  std::map<int, Field> fields;
  std::map<int, bool> envProps;
  bool checkBoxNoClick = false;
  bool noDefaults = false;
  std::vector<int> clicks;
  std::vector<std::u16string> messages;
  std::vector<std::u16string> errors;
  std::vector<std::u16string> queries;
  // Set by a test to change the value or refuse it in the validation event.
  std::u16string enterValue;
  bool enterError = false;
  CmTextLayout layout;
  CmTheme theme;
  CioVexlo* appDb = nullptr;
  std::string sqliteFile;

  int pumps = 0;  // long list walks let window messages run
  // Counts the call and returns 1 whatever the count, because the comma operator yields its right
  // side.
  int PumpPendingMessages() override { return ++pumps, 1; }
  int GetClientKind() override { return clientKind; }
  int GetTerminalWidth() override { return terminalWidth; }
  UINT GetDeviceCodePage() override { return 65001; }
  void GetFormSize(bool, LONG& w, LONG& h) override { w = formWidth, h = formHeight; }
  void GetScreenSize(LONG& w, LONG& h) override { w = screenWidth, h = screenHeight; }
  // Bits are only ever added here, so flags holds the union of all calls until a test resets it.
  void SetScreenFlags(BYTE bits) override { flags |= bits; }
  void RequestRefocus() override { ++refocus; }
  void SetValidating(bool) override {}
  bool GetNoDefaults() override { return noDefaults; }
  // Indexing the map adds a missing property as false, so an unset property reads as off.
  bool GetEnvPropBool(int field) override { return envProps[field]; }
  bool GetCheckBoxNoClick() override { return checkBoxNoClick; }
  int GetCurrentPromptNumber() override { return current; }
  int GetLayoutIndex() override { return 0; }
  const WCHAR* GetFormName() override { return u"Receipt"; }
  // An unknown number returns false and leaves all outputs as they were. The default text and
  // entered flag are optional, hence the null checks.
  bool GetField(int n, CstrBuf& value, CstrBuf* def, bool* entered) override {
    auto it = fields.find(n);
    if (it == fields.end()) return false;
    value.SetText(it->second.value.c_str());
    if (def) def->SetText(it->second.defaultText.c_str());
    if (entered) *entered = it->second.entered;
    return true;
  }
  // Indexing creates a missing field. Returns 1 only when the text differs from what is held;
  // setting the same text returns 0 and leaves entered unchanged, so a field preset by a test with
  // "5" and set to "5" again does not become entered.
  int SetFieldValue(int n, const WCHAR* text) override {
    Field& f = fields[n];
    if (f.value == text) return 0;
    f.value = text;
    f.entered = true;
    return 1;
  }
  // Keeps defaultText, and creates the field if it was missing, after which GetField finds it.
  void ClearFieldValue(int n) override {
    fields[n].value.clear();
    fields[n].entered = false;
  }
  // An empty enterValue means the value is left alone. The error flag is overwritten in either
  // case, even if it came in true.
  void OnEnter(CmPrompt&, CstrBuf& value, bool& error, CstrBuf&) override {
    if (!enterValue.empty()) value.SetText(enterValue.c_str());
    error = enterError;
  }
  std::u16string focusText;  // what the got-focus events saw
  void GotFocus(CmPrompt&, CstrBuf& text, bool&) override { focusText = text.GetText(); }
  void FormClick(int promptNumber) override { clicks.push_back(promptNumber); }
  std::vector<int> rowChanges;
  void OnRowColChange(int, int row, int) override { rowChanges.push_back(row); }
  std::u16string cellResponse;  // set: the script answers with it
  bool cancelCellEdit = false;
  // Each commit the script saw: "row,column:text".
  std::vector<std::u16string> cellEdits;
  std::function<void()> onCellEdit;  // what the script's handler does meanwhile
  // The commit is recorded before the handler runs or the response is replaced, so "05" typed in
  // the first cell is logged as "0,0:05" even when cellResponse is "50". The handler may call back
  // into the grid, and what it sets in cellResponse or cancelCellEdit still counts for this
  // commit. Returning true refuses the edit.
  bool OnAfterCellEdit(int row, int column, CstrBuf& response) override {
    const std::string at = std::to_string(row) + "," + std::to_string(column) + ":";
    cellEdits.push_back(std::u16string(at.begin(), at.end()) + response.GetText());
    if (onCellEdit) onCellEdit();
    if (!cellResponse.empty()) response.SetText(cellResponse.c_str());
    return cancelCellEdit;
  }
  void Backup() override { messages.push_back(u"<backup>"); }
  void ShowMessage(const WCHAR* text) override { messages.push_back(text); }
  void RunDefaults(CmPrompt&, const WCHAR*, bool&) override {}
  void RunEdits(CmPrompt&, const WCHAR*, CstrBuf&, bool&) override {}
  void SanitizeSqlValue(CstrBuf& text) override {
    text.ReplaceCharWith(u';', u' ');
    // SQL writes a quote inside a string literal as two quotes.
    text.Replace(u"'", u"''", true, false, false);
  }
  bool ReadObject(int kind, const WCHAR* name, CstrBuf& record) override {
    // Without an application database every read reports failure.
    return appDb && appDb->ReadObject(false, kind, name, &record, nullptr, nullptr, nullptr);
  }
  // Opens and closes its own connection on each call, and records the query even if it then fails.
  // Success with an empty result covers both no row and a NULL in the first column.
  bool ReadScalar(const WCHAR* sql, CstrBuf& result, CstrBuf& error) override {
    queries.push_back(sql);
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    // The statement is prepared only if the open succeeded; otherwise st stays null, which
    // sqlite3_finalize accepts.
    bool ok = sqlite3_open(sqliteFile.c_str(), &db) == SQLITE_OK &&
              sqlite3_prepare_v2(db, U8(sql).c_str(), -1, &st, nullptr) == SQLITE_OK;
    int rc = ok ? sqlite3_step(st) : SQLITE_ERROR;
    ok = ok && (rc == SQLITE_ROW || rc == SQLITE_DONE);
    result.Empty();
    if (ok && rc == SQLITE_ROW && sqlite3_column_text(st, 0))
      result.SetText(Utf8ToUtf16(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).c_str());
    // The message belongs to the connection, so it is copied before the close.
    if (!ok) error.SetText(Utf8ToUtf16(db ? sqlite3_errmsg(db) : "no database").c_str());
    // Finalize comes first because sqlite3_close refuses a connection that still has statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
  }
  std::map<std::u16string, std::vector<BYTE>> images;
  bool ReadImage(const WCHAR* id, CbyteBuf& bytes) override {
    auto it = images.find(id);
    return it != images.end() && bytes.SetData(it->second.data(), static_cast<LONG>(it->second.size()));
  }
  std::map<std::u16string, std::pair<int, std::u16string>> icons;
  // For an unknown key, type and id keep the caller's values.
  bool ReadIcon(const WCHAR* key, int& type, CstrBuf& id) override {
    auto it = icons.find(key);
    if (it == icons.end()) return false;
    type = it->second.first;
    id.SetText(it->second.second.c_str());
    return true;
  }
  void LogError(const WCHAR*, const WCHAR* text) override { errors.push_back(text); }
  std::vector<BYTE> hostScreen;  // what the connection 3 shows
  int hostPrompt = -1;
  // The comparison is exact and case-sensitive. The 3 returned is the only source that
  // CaptureScreen and Scrape accept.
  int ResolveHost(const WCHAR* name) override { return std::u16string(name) == u"AS400" ? 3 : 0; }
  bool CaptureScreen(int source, CbyteBuf& stream) override {
    return source == 3 && stream.SetData(hostScreen.data(), static_cast<LONG>(hostScreen.size()));
  }
  // The stream is filled only on the starting call; later calls succeed and leave it untouched.
  bool Scrape(int source, bool start, CbyteBuf& stream) override {
    if (source != 3) return false;
    if (start) stream.SetData(hostScreen.data(), static_cast<LONG>(hostScreen.size()));
    return true;
  }
  void SetHostScreenPrompt(int number) override { hostPrompt = number; }
  bool CreatePromptObject(int, IUnknown**) override { return false; }
  void AddScriptObject(const WCHAR*, IUnknown*) override {}
  CmTextLayout& GetTextLayout() override { return layout; }
  CmTheme& GetTheme() override { return theme; }
  void LoadThemeObject(const WCHAR*, CbyteBuf&) override {}
};

// The caller owns the prompt, which was created with the host's address. Declare the host first,
// so that it is destroyed after the prompt.
inline std::unique_ptr<CmPrompt> Make(int type, TestHost& host) {
  return std::unique_ptr<CmPrompt>(CreatePrompt(type, &host));
}

}  // namespace screentest
