// What a statement text may reach through an SQLite connection: the database
// it was opened on, and nothing beside it. ATTACH of a file (and VACUUM INTO,
// which attaches its target) would let any text that reaches a connection
// create or write a file wherever the process may write, outside the device
// root too. No part of the system attaches a database file, so every
// connection opened on a file is restricted here at once. A plain VACUUM
// attaches an unnamed temporary database, which stays allowed.
#pragma once

#include <sqlite3.h>

namespace vx {

inline int DenyAttachedFiles(void*, int action, const char* file, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH && file && *file ? SQLITE_DENY : SQLITE_OK;
}

// sqlite3_open_v2 for every connection the system opens: restricted before
// any statement can run on it.
inline int OpenSqlite(const char* hostPath, int flags, sqlite3** db) {
  const int rc = sqlite3_open_v2(hostPath, db, flags, nullptr);
  if (rc == SQLITE_OK) sqlite3_set_authorizer(*db, DenyAttachedFiles, nullptr);
  return rc;
}

}  // namespace vx
