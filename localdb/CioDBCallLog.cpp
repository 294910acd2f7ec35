// The call log of CallEmbedded (one XML document per call: the function, its
// inputs, outputs and result rows) and of CallSQL (the statement it ran).
// Logging never changes a call's outcome: whatever fails here loses the entry.
#include "common/CioFile.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "common/VarArgs.h"
#include "localdb/CioDB.h"
#include "localdb/CioXmlLog.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/Path.h"

namespace {

// A std::u16string must not be built from a null pointer, so nullable text from a caller passes
// through here first.
const WCHAR* OrEmpty(const WCHAR* text) { return text ? text : u""; }

// A name from the caller (a table, a function, a bare log name) as one file
// name of the log folder: separators, units no file name may hold, "%" (no
// expansion) and runs of dots become "_", so "..\\data\\victim" cannot leave the folder.
std::u16string SafeFileName(const std::u16string& name) {
  std::u16string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const WCHAR c = name[i];
    // A dot belongs to a run when either neighbour is a dot, so the last one is caught too: "a..b"
    // becomes "a__b", while "a.b" keeps its single dot.
    const bool dotRun = c == u'.' && ((i + 1 < name.size() && name[i + 1] == u'.') || (i > 0 && name[i - 1] == u'.'));
    const bool bad = c < 0x20 || dotRun || std::u16string_view(u"\\/:*?\"<>|%").find(c) != std::u16string_view::npos;
    out += bad ? u'_' : c;
  }
  return out.empty() ? u"_" : out;
}

// logPath picks the file. With a backslash it is used as given; without one, as in "calls.txt", it
// becomes a file name in the special folder; when empty, logName plus ".xml" is used there, so
// "GetUser" gives "GetUser.xml". Only this last form replaces the file.
void StoreLog(const WCHAR* logPath, const WCHAR* logName, const WCHAR* text) {
  try {
    const std::u16string path = OrEmpty(logPath);
    CstrBuf file;
    bool replace = false;
    if (path.find(u'\\') != std::u16string::npos) {
      file.SetText(path.c_str());
    } else {
      WCHAR folder[MAX_PATH] = {};
      if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAMS, TRUE)) return;
      CstrBuf name;
      if (path.empty()) {
        name.Format(u"%s.xml", SafeFileName(OrEmpty(logName)).c_str());
        replace = true;
      } else {
        name.SetText(SafeFileName(path).c_str());
      }
      file.BuildPath(false, folder, name.GetText());
    }
    // The old document goes first, so a shorter new one cannot leave the tail of the old behind
    // it. The deletion works on an expanded copy; Open below gets the path as it was built.
    if (replace) {
      CstrBuf expanded(file.GetText());
      CioFile::ExpandPath(expanded);
      CioFile::DeleteFile(expanded.GetText());
    }
    CioFile out;
    if (!out.Open(file.GetText(), 4, -1, 0)) return;
    // The origins follow the usual seek numbering: 0 is the start, for a replaced file, and 2 the
    // end, so that entries in a named log accumulate.
    out.Seek(0, replace ? 0 : 2);
    out.WriteText(text, true);
    out.Close();
  } catch (...) {
    vx::LogCaught(u"CioDBCallLog::StoreLog");
  }
}

}  // namespace

// The whole tree is rendered to text before a file is touched, so an exception while rendering
// leaves the previous log as it was.
void CioDBConn::WriteCallLog(const WCHAR* logPath, const WCHAR* logName, const CioXmlLog& root) {
  try {
    CstrBuf text;
    root.WriteDocument(text);
    StoreLog(logPath, logName, text.GetText());
  } catch (...) {
    vx::LogCaught(u"CioDBConn::WriteCallLog");
  }
}

void CioDBConn::WriteCallLogText(const WCHAR* logPath, const WCHAR* logName, const WCHAR* text) {
  StoreLog(logPath, logName, OrEmpty(text));
}

// Builds the tree for one call. The output callback takes an index into defs and returns false
// when that parameter has no readable value, which then gets no element. A null result means that
// an input index lay outside defs; LogEmbeddedCall writes nothing in that case.
std::unique_ptr<CioXmlLog> CioXmlLog::CallDocument(const WCHAR* funcName,
                                                   const std::vector<CioSchemaForms::Param>& defs,
                                                   const std::vector<CioSchemaForms::ValueItem>& inputs,
                                                   const std::function<bool(size_t, CstrBuf&)>& output,
                                                   const WCHAR* columns, const WCHAR* rows) {
  auto root = std::make_unique<CioXmlLog>(u"Function");
  root->AddAttribute(u"Name", OrEmpty(funcName));
  CmFormat now;
  root->AddAttribute(u"Time", now.NowText());
  CioXmlLog* input = nullptr;
  root->AddChild(u"Input", &input);
  for (const auto& item : inputs) {
    if (item.kind != 5) continue;
    if (item.index < 0 || static_cast<size_t>(item.index) >= defs.size()) return nullptr;  // not in the schema
    CioXmlLog* element = nullptr;
    if (input->FindChild(defs[static_cast<size_t>(item.index)].name.c_str(), &element, true) && element)
      element->SetAttribute(u"Value", item.text.c_str());
  }
  CioXmlLog* out = nullptr;
  root->AddChild(u"Output", &out);
  for (size_t j = 0; j < defs.size(); ++j) {
    const auto& d = defs[j];
    // Parameters with direction 1 are left out of Output, as are result holders, whose rows appear
    // under Recordset instead.
    if (d.direction == 1 || d.dataType == CioSchemaForms::kResultHolder) continue;
    CstrBuf text;
    CioXmlLog* element = nullptr;
    if (output(j, text) && out->FindChild(d.name.c_str(), &element, true) && element)
      element->SetAttribute(u"Value", text.GetText());
  }
  const auto names = CmDynArray::SplitList(OrEmpty(columns), CmDynArray::kValueMark);
  if (!names.empty()) {
    CioXmlLog* recordset = nullptr;
    root->AddChild(u"Recordset", &recordset);
    const auto rowTexts = CmDynArray::SplitList(OrEmpty(rows), CmDynArray::kAttrMark);
    for (size_t i = 1; i <= rowTexts.size(); ++i) {
      CstrBuf rowName;
      rowName.Format(u"Row%d", static_cast<int>(i));
      CioXmlLog* row = nullptr;
      recordset->AddChild(rowName.GetText(), &row);
      const auto values = CmDynArray::SplitFields(rowTexts[i - 1], CmDynArray::kValueMark);
      // The column names decide the cells, not the row: with columns A and B, a row holding only
      // "7" gives A the value 7 and B an empty one.
      for (size_t c = 0; c < names.size(); ++c) {
        CioXmlLog* cell = nullptr;
        if (row->AddChild(names[c].c_str(), &cell) && cell)
          cell->AddAttribute(u"Value", c < values.size() ? values[c].c_str() : u"");
      }
      // A long result keeps the windows of this thread alive; a quit ends the rows here.
      if (i % 100 == 0 && !PumpMessages()) break;
    }
  }
  return root;
}

void CioDB::LogEmbeddedCall(const WCHAR* logPath, const WCHAR* funcName,
                            const std::vector<CioSchemaForms::Param>& defs,
                            const std::vector<CioSchemaForms::ValueItem>& inputs, CDBCommand& command,
                            CioProcCall& call, const WCHAR* columns, const WCHAR* rows) {
  try {
    // A negative position means the definition has no parameter in the command. The others are
    // read from the command itself, so this must run while it still holds the values of the
    // finished call.
    auto output = [&](size_t j, CstrBuf& text) {
      if (call.Position(j) < 0) return false;
      VARIANT value;
      VariantInit(&value);
      const bool read = command.GetParameter(call.Position(j), &value) && GetArgString(&value, text);
      VariantClear(&value);
      return read;
    };
    auto root = CioXmlLog::CallDocument(funcName, defs, inputs, output, columns, rows);
    if (root) CioDBConn::WriteCallLog(logPath, funcName, *root);
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::LogEmbeddedCall");
  }
}
