/*
 * Checks two type mappings through tables of inputs and expected results: declared SQL column
 * types to ADO type codes, and those codes to variant types. Each test loops over its own table,
 * shares no state with the other, and expects 0 for input that has no mapping.
 */
#include <gtest/gtest.h>

#include "data/CSQLiteRecordset.h"
#include "platform/base/Utf16.h"

namespace {

// Case, leading blanks and a length suffix must not matter: "   int" and "INT" both give 3, and
// "nvarchar(50)" gives 202. Near misses separate the rows: "longv" gives 201, but "LONG" and "in"
// give 0.
TEST(SQLTypeToADOType, DeclaredTypes) {
  struct {
    const char16_t* decl;
    LONG code;
  } cases[] = {
      {u"LongVarChar", 201}, {u"longv", 201},       {u"LONG", 0},          {u"money", 6},       {u"memo", 203},
      {u"nvarchar(50)", 202}, {u"NTEXT", 203},      {u"numeric(10,2)", 131}, {u"nchar(3)", 130},  {u"datetime", 7},
      {u"decimal", 14},      {u"timestamp", 135},   {u"text", 201},        {u"tinyint", 7 * 0 + 16}, {u"smallint", 2},
      {u"bigint", 20},       {u"bit", 16},          {u"binary", 205},      {u"blob", 205},      {u"clob", 203},
      {u"integer", 3},       {u"INT", 3},           {u"image", 205},       {u"float", 5},       {u"varbinary(10)", 205},
      {u"varchar(20)", 200}, {u"real", 4},          {u"uniqueidentifier", 72}, {u"   int", 3},   {u"date", 7},
      {u"double", 0},        {u"boolean", 0},       {u"", 0},              {u"in", 0},          {u"x", 0},
  };
  // EXPECT lets the loop go on after a mismatch, so the declaration is printed to tell which row
  // failed.
  for (auto& c : cases) EXPECT_EQ(SQLTypeToADOType(c.decl), c.code) << Utf16ToUtf8(c.decl);
  EXPECT_EQ(SQLTypeToADOType(nullptr), 0);
}

// Several codes may share one result, as 4 and 131 both give VT_R4, so the mapping can't be
// reversed.
TEST(ADOTypeToVariantType, Codes) {
  struct {
    LONG code;
    VARTYPE vt;
  } cases[] = {
      {2, 2},     {3, 3},      {5, 5},     {6, 6},     {9, 9},      {10, 10},   {11, 11},  {13, 13},   {14, 14},
      {16, 16},   {17, 17},    {18, 18},   {19, 19},   {20, 20},    {21, 21},   {72, 72},  {4, VT_R4}, {131, VT_R4},
      {136, VT_R4}, {139, VT_R4}, {7, VT_DATE}, {133, VT_DATE}, {134, VT_DATE}, {135, VT_DATE}, {8, VT_BSTR},
      {129, VT_BSTR}, {130, VT_BSTR}, {200, VT_BSTR}, {202, VT_BSTR}, {12, VT_VARIANT}, {138, VT_VARIANT},
      {64, VT_FILETIME}, {137, VT_FILETIME}, {128, VT_BLOB}, {204, VT_BLOB}, {205, VT_BLOB}, {132, VT_USERDEFINED},
      {201, 4095}, {203, 4095}, {0, 0},   {1, 0},      {15, 0},    {130 + 1000, 0}, {-1, 0},
  };
  for (auto& c : cases) EXPECT_EQ(ADOTypeToVariantType(c.code), c.vt) << c.code;
}

}  // namespace
