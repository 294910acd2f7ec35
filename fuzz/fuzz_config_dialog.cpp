// The configuration dialog's passwords as the records store them (hex text
// that another program or a damaged record may have written): each password
// setting is read through the dialog from records made of the fuzz text, and
// a password it shows and may store is written back through the dialog and
// read again unchanged. Nothing may crash or read past a record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/controls/CuiConfigDialog.h"
#include "client/shell/CappSysRecords.h"
#include "fuzz/FuzzText.h"

namespace {

// An owner like the client's and the configuration program's: records kept
// in memory, passwords in the system records' stored form.
class Owner : public CuiConfigHost {
 public:
  bool ReadRecord(LONG, const WCHAR*, CstrBuf& out) override {
    out.SetText(record.c_str());
    return true;
  }
  bool WriteRecord(LONG, const WCHAR*, const WCHAR*) override { return true; }
  bool EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) override {
    return CappSysRecords::EncodePassword(plain, hex, &error);
  }
  bool DecodePassword(const WCHAR* hex, CstrBuf& plain) override { return CappSysRecords::DecodePassword(hex, plain); }
  bool IsEngineInstalled() const override { return true; }
  std::u16string record;
};

// The password settings: configuration and desktop (device settings), the
// dial-up and VPN ones of a server entry, the local database's.
constexpr int kPasswordItems[] = {14, 15, 29, 33, 40};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CuiTheme theme;
  Owner owner;
  owner.record = fuzztext::Units(data, size);
  CuiConfigDialog dialog(&owner, &theme);
  dialog.BuildPages();
  for (const int id : kPasswordItems) {
    CuiPropItem item(&dialog, dialog.Root(), CuiPropItem::kPassword, id, 1);
    dialog.ReadItem(item);
    const std::u16string shown = item.value.GetText();
    if (!dialog.SaveItem(item)) continue;
    CuiPropItem again(&dialog, dialog.Root(), CuiPropItem::kPassword, id, 1);
    dialog.ReadItem(again);
    if (shown != again.value.GetText()) __builtin_trap();
  }
  return 0;
}
