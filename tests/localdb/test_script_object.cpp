// Calls into the script's objects by member name.
#include <gtest/gtest.h>

#include "localdb/CioScriptObject.h"
#include "tests/localdb/FakeErr.h"

using namespace localdbtest;

// The connector used to pass a device number as a fifth argument that the
// Err object does not declare, so the call failed and the audit's user
// columns stayed empty. It now passes the four texts the object declares.
TEST(ScriptObject, ActiveUserFillsTheFourTextsTheErrObjectDeclares) {
  auto* err = new FakeErr();
  {
    CioScriptObject obj(err);
    CstrBuf form, user, ip, device;
    ASSERT_TRUE(obj.ActiveUser(form, user, ip, device));
    EXPECT_EQ(std::u16string(form.GetText()), u"Orders");
    EXPECT_EQ(std::u16string(user.GetText()), u"ann");
    EXPECT_EQ(std::u16string(ip.GetText()), u"10.0.0.7");
    EXPECT_EQ(std::u16string(device.GetText()), u"DEV-1");
  }
  EXPECT_EQ(err->Release(), 0u);
}

TEST(ScriptObject, GetEnvAndAddError) {
  auto* err = new FakeErr();
  CioScriptObject obj(err);
  CmErrorInfo record;
  ASSERT_TRUE(obj.GetEnv(record));
  EXPECT_EQ(std::u16string(record.context2.GetText()), u"ann");
  EXPECT_EQ(std::u16string(record.context1.GetText()), u"Orders");
  EXPECT_EQ(record.detailNumber, 42);
  ASSERT_TRUE(obj.AddError(19, 2067, u"UNIQUE constraint failed"));
  ASSERT_EQ(err->added.size(), 1u);
  EXPECT_EQ(err->added[0].number, 19);
  EXPECT_EQ(err->added[0].native, 2067);
  // Members the object does not have fail at the lookup.
  EXPECT_FALSE(obj.SchemaDetail(u"a", u"b", u"c", u"d"));
  err->Release();
}

TEST(ScriptObject, NoObjectNoCall) {
  CioScriptObject obj(nullptr);
  CmErrorInfo record;
  EXPECT_FALSE(obj.GetEnv(record));
  EXPECT_FALSE(obj.AddError(1, 0, u"x"));
}
