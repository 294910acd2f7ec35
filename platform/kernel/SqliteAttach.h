// What a statement text may reach through an SQLite connection: the database
// it was opened on, and files of the device. ATTACH of a file (and VACUUM
// INTO, which attaches its target) would otherwise let any text that reaches
// a connection create or write a file wherever the process may write. A
// script may still attach a database of its own below the device root, and a
// plain VACUUM attaches an unnamed temporary database, which stays allowed.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/kernel/DeviceRoot.h"

namespace vx {

// A file named by an absolute path below the device root, with no "." or
// ".." part that could lead out of it.
inline bool IsDeviceFile(const std::string& path) {
  const std::string root = DeviceRoot() + "/";
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return false;
  const std::string rest = "/" + path.substr(root.size()) + "/";
  return rest.find("/./") == std::string::npos && rest.find("/../") == std::string::npos;
}

// sqlite3 hands the check a file named by one literal only; a name built by
// an expression ('/tmp/' || 'x', a function's result) comes as none, and what
// it names cannot be known before it is opened: it is refused. An empty name
// is the unnamed temporary database.
inline int DenyAttachedFiles(void*, int action, const char* file, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  if (!file) return SQLITE_DENY;
  if (!*file) return SQLITE_OK;
  return IsDeviceFile(file) ? SQLITE_OK : SQLITE_DENY;
}

// sqlite3_open_v2 for every connection the system opens: restricted before
// any statement can run on it.
inline int OpenSqlite(const char* hostPath, int flags, sqlite3** db) {
  const int rc = sqlite3_open_v2(hostPath, db, flags, nullptr);
  if (rc == SQLITE_OK) sqlite3_set_authorizer(*db, DenyAttachedFiles, nullptr);
  return rc;
}

}  // namespace vx
