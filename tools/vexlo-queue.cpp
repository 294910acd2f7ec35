// vexlo-queue: the transactions queued for the host on a device, as text,
// oldest first. They wait in the application database's queue table as
// binary records until the host takes them; this is how a person reads them.
//
//   vexlo-queue          the application database of the device root
//                        ($VEXLO_ROOT, else $XDG_DATA_HOME/vexlo)
//   vexlo-queue FILE     that application database (a host path)
//
// Exit codes: 0 the queue was read (also when empty), 1 no application
// database could be opened, 2 wrong use. The database is opened as the
// programs of the device open it; nothing is created when it is missing.
#include <iostream>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "data/CioVexlo.h"
#include "data/CmMacros.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "tools/ToolsAppDb.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    const std::string arg = argc == 2 ? argv[1] : "";
    std::cerr << "usage: vexlo-queue [FILE]\n"
                 "Prints the queued transactions of the application database, oldest first: without FILE,\n"
                 "the database of the device root ($VEXLO_ROOT, else $XDG_DATA_HOME/vexlo).\n";
    return arg == "-h" || arg == "--help" ? 0 : 2;
  }
  CstrBuf path;
  std::string shown;
  if (argc == 2) {
    shown = argv[1];
    const std::u16string device = vx::LinuxToDevicePath(shown);
    // A file outside the device's tree is opened by its host path.
    path.SetText(device.empty() ? Utf8ToUtf16(shown).c_str() : device.c_str());
  } else {
    path.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Vexlo.xdb");
    CioFile::ExpandPath(path);
    shown = vx::DeviceToLinuxPath(path.GetBuffer());
  }
  if (!CioFile::Exists(path.GetBuffer())) {
    std::cerr << "vexlo-queue: there is no application database at " << shown << "\n";
    return 1;
  }
  const CstrBuf rec = tools::ApplicationDbRecord(path.GetBuffer());
  CioVexlo db;
  DWORD flags = 0;
  if (!db.Connect(rec.GetText(), 0, 0, &flags)) {
    std::cerr << "vexlo-queue: " << shown << " does not open as an application database";
    const std::string why = Utf16ToUtf8(db.GetErrorText());
    if (!why.empty()) std::cerr << " (" << why << ")";
    std::cerr << "\n";
    return 1;
  }
  CstrBuf ids;
  db.ListQueue(ids);
  int count = 0;
  const std::u16string all(ids.GetText());
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find(u'\x01', start);
    if (end == std::u16string::npos) end = all.size();
    const std::u16string id = all.substr(start, end - start);
    start = end + 1;
    if (id.empty()) continue;
    CstrBuf queue;
    CbyteBuf item;
    if (!db.GetQueue(id.c_str(), queue, item)) continue;
    ++count;
    CmQueuedCall call;
    std::cout << Utf16ToUtf8(id) << " in " << Utf16ToUtf8(queue.GetText()) << ": ";
    if (CmMacros::ReadQueueRecord(item, call)) {
      std::cout << Utf16ToUtf8(CmMacros::DescribeQueued(call));
      if (call.connection.NotEmpty()) std::cout << ", for " << Utf16ToUtf8(call.connection.GetText());
      std::cout << "\n";
    } else {
      std::cout << "a damaged record (" << item.GetLength() << " bytes)\n";
    }
  }
  db.Close();
  if (count == 0)
    std::cout << "No transactions are queued in " << shown << ".\n";
  else
    std::cout << count << (count == 1 ? " transaction" : " transactions") << " queued in " << shown << ".\n";
  return 0;
}
