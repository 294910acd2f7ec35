// Turns the loose ways scripts name a data source (a connection number, a
// source name, a "connection." prefix inside an SQL text, a host object's
// name, or nothing) into the index of a configured data connection of the
// kind the caller needs, and takes the connection prefix out of the text that
// goes to the connector. Also keeps the transaction manager's queue tables
// and the default connections of the database, screen-mapping and enterprise
// script objects.
//
// The scanner copies an SQL text token by token into the output text,
// resolving the names that stand where a table is expected. Engine thread
// only: the scan state lives in the object.
#pragma once

#include "common/CstrBuf.h"
#include "data/CioDataEnv.h"

class CmDataServices {
 public:
  explicit CmDataServices(CioDataEnv* env);

  // The index of the connection whose source name is the name (no case), or
  // the number an integer name gives when that connection exists; -1 otherwise.
  int FindConnection(const WCHAR* name);
  int FindConnectionByText(const WCHAR* name);
  bool StripConnectionPrefix(CstrBuf& text);
  bool ResolveName(CstrBuf& text, int& index);
  // The connection an SQL text runs on: the forced one, else the one a
  // connection prefix of its tables names (the prefix taken out of the text),
  // else the database object's default; then that connection's redirect.
  bool ResolveSQL(CstrBuf& sql, int& index);
  // The first name of a command text (in/out).
  bool ResolveCommand(CstrBuf& text, int& index);
  bool ResolveDatabase(CstrBuf& reference, int& index);
  bool ResolveUserDatabase(const WCHAR* name, int& index, bool exact);
  bool ResolveEnterprise(const WCHAR* name, int& index, bool exact);
  bool ResolveWebService(const WCHAR* name, int& index, bool exact);
  bool ResolveHost(const WCHAR* name, int& index, bool exact);
  bool ResolveAny(const WCHAR* name, int& index);
  // The twins that take a script argument.
  bool ResolveUserDatabase(const VARIANT& name, int& index, bool exact);
  bool ResolveEnterprise(const VARIANT& name, int& index, bool exact);
  bool ResolveWebService(const VARIANT& name, int& index, bool exact);
  bool ResolveHost(const VARIANT& name, int& index, bool exact);
  bool ResolveAny(const VARIANT& name, int& index);
  void LoadQueues();

  const WCHAR* GetQueueTables() const { return m_strQueues.GetText(); }

  // Scanner pieces (exposed for their tests).
  static bool IsSeparator(WCHAR c, bool withParentheses);
  static bool IsWordChar(WCHAR c);
  static bool IsClauseWord(const WCHAR* word);
  static bool EndsTableList(const WCHAR* word);
  static bool IsNumeral(const WCHAR* token);

  // The connection a script's RedirectDataSource sends the index to (itself when none).
  int RedirectOf(int index);

 private:
  bool ResolveKind(const WCHAR* name, int& index, bool exact, int kind);
  int KindOf(int index);
  // The scan over m_scan starting at m_pos: returns the index found.
  int ResolveFromSQL(int index);
  size_t CommentLength() const;
  void SkipSeparators(bool withParentheses, bool stepOver);
  void ReadToken(bool sql);
  void PeekToken(CstrBuf& token);

  CioDataEnv* m_pEnv;
  CstrBuf m_strQueues;
  std::u16string m_scan;  // the text being scanned
  size_t m_pos = 0;       // the next character to read
  CstrBuf m_strToken;
  std::u16string m_out;
};
