// WEB on a web-service connector double started by ProgID ("VexloDataF"):
// the connection and its time-outs, the header list, the service's schema,
// and Execute handing the object to the connector, which reads the settings by
// name, answers in Reply or fails through Err. All through the Basic engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ProcTestUtil.h"
#include "platform/kernel/Path.h"
#include "engine/script/classes/CvbaWEB.h"
#include "tests/engine/script/WebConnectorDouble.h"
#include "tests/support/ErrorLogLines.h"

using namespace scriptobjtest;

namespace {

inline constexpr CLSID kWebDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F4"_guid;

// A web-service connection record: kind 6 and the source name, with the
// connect, receive and send time-outs in fields 28, 65 and 69 when given.
std::u16string WebRecord(const std::u16string& source, const char16_t* connect = u"", const char16_t* receive = u"",
                         const char16_t* send = u"") {
  std::vector<std::u16string> f(70);
  f[1] = u"6";
  f[3] = source;
  f[28] = connect;
  f[65] = receive;
  f[69] = send;
  std::u16string record;
  for (size_t i = 1; i < f.size(); ++i) record += (i > 1 ? u"\x0004" : u"") + f[i];
  return record;
}

// The description of the last record in the device's error log.
std::string LastLogged() {
  const std::vector<CmErrorInfo> records = vxtest::ErrorLogRecords();
  return records.empty() ? std::string() : N(records.back().description.GetText());
}

class WebObjects : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    RegisterConnector(u"VexloDataF", kWebDoubleClsid,
                      [] { return static_cast<IDispatch*>(static_cast<IioWEB*>(new connectortest::WebDouble())); });
    proto = Make<CvbaWEB>(0x24);
    Offer(u"=", proto.Get());
    Offer(u"^WEB.Init", nullptr);
    Creatable(0x24);
  }
  void TearDown() override {
    proto.Reset();
    DataObjects::TearDown();
  }
  std::string RunWeb(const std::string& body) {
    return Run("Function Run()\n  Dim w, s\n  Set w = New WEB\n" + body + "\nEnd Function\n");
  }
  vx::ComPtr<CvbaWEB> proto;
};

TEST_F(WebObjects, WithoutAConnectionNothingIsSelectedAndExecuteSaysSo) {
  EXPECT_EQ(RunWeb("  Run = w.ConnectTimeout & w.SendTimeout & w.ReceiveTimeout & \"|\" & w.DataSource & \"|\" & "
                   "w.QueryType & \"|\" & w.Execute(\"<x/>\")"),
            "=300003000030000||2|False");
  EXPECT_EQ(LastLogged(),
            "Error executing WEB service.  A valid data source has not been specified or could not be detected.");
}

TEST_F(WebObjects, ConnectionsAndTheirTimeOuts) {
  data->AddConnection(u"3\x0004" u"6\x0004Local");
  data->AddConnection(WebRecord(u"Orders"));
  data->AddConnection(WebRecord(u"Rates", u"5000", u"7000", u"9000"));
  // Init takes the first web-service connection; groups left empty read 0.
  EXPECT_EQ(RunWeb("  s = w.DataSource & \"|\" & w.ConnectTimeout & w.SendTimeout & w.ReceiveTimeout\n"
                   "  w.DataSource = \"Rates\"\n"
                   "  Run = s & \"|\" & w.DataSource & \"|\" & w.ConnectTimeout & \",\" & w.SendTimeout & \",\" & "
                   "w.ReceiveTimeout"),
            "=Orders|000|Rates|5000,9000,7000");
  // A name of no connection, or of a connection of another kind, is refused and selects none.
  for (const char* name : {"Nowhere", "Local"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunWeb(std::string("  On Error Resume Next\n  w.DataSource = \"") + name +
                     "\"\n  Run = Err.Number & \"|\" & w.DataSource"),
              "=5|");
    EXPECT_EQ(LastLogged(),
              "An invalid data source was specified.  You must specify a valid WEB service data source when "
              "setting the DataSource property in a WEB service object.");
  }
}

// An empty name selects the default web-service connection again, as Init
// does; with none there is nothing to select and the name is refused.
TEST_F(WebObjects, AnEmptyDataSourceSelectsTheDefaultConnection) {
  EXPECT_EQ(RunWeb("  On Error Resume Next\n  w.DataSource = \"\"\n  Run = Err.Number & \"|\" & w.DataSource"), "=5|");
  data->AddConnection(u"3\x0004" u"6\x0004Local");
  data->AddConnection(WebRecord(u"Orders", u"100"));
  data->AddConnection(WebRecord(u"Rates", u"5000"));
  EXPECT_EQ(RunWeb("  w.DataSource = \"Rates\"\n  s = w.DataSource & w.ConnectTimeout\n  w.DataSource = \"\"\n"
                   "  Run = s & \"|\" & w.DataSource & w.ConnectTimeout"),
            "=Rates5000|Orders100");
  EXPECT_TRUE(env->Errors().empty());
}

TEST_F(WebObjects, TheHeaderList) {
  EXPECT_EQ(RunWeb("  w.HeaderValue(\"SOAPAction\") = \"get\"\n"
                   "  w.HeaderValue(\"X-Id\") = \"7\"\n"
                   "  w.HeaderValue(\"soapaction\") = \"put\"\n"
                   "  w.HeaderValue(\"\") = \"ignored\"\n"
                   "  Run = w.HeaderValue(\"SOAPAction\") & \"|\" & w.HeaderValue(\"None\") & \"|\" & "
                   "Replace(Replace(w.HeaderValue(\"\"), Chr(1), \";\"), Chr(2), \"=\")"),
            "=put||SOAPAction=put;X-Id=7");
  // Marks of the list inside a name or value would make headers nobody set.
  EXPECT_EQ(RunWeb("  On Error Resume Next\n  w.HeaderValue(\"A\") = \"1\" & Chr(1) & \"B\" & Chr(2) & \"2\"\n"
                   "  Run = Err.Number & \"|\" & Len(w.HeaderValue(\"\"))"),
            "=5|0");
}

TEST_F(WebObjects, TheServiceNameReadsItsSchema) {
  std::u16string record = u"Rates.GetRate";
  for (int i = 2; i <= 8; ++i) record += u"\x0001" + (i == 8 ? std::u16string(u"https://rates.example/svc") : u"");
  host->schemas[u"Rates.GetRate"] = record;
  // The schema's bytes come from the application database: a whole string, and
  // malformed ones (cut short, a length past the end, a length of -1, none).
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    const char* request;
  } cases[] = {
      {"whole", {0, 0, 0, 11, '<', 'G', 'e', 't', 'R', 'a', 't', 'e', '/', '>', 0}, "<GetRate/>"},
      {"cut short", {0, 0, 0, 11, '<', 'G', 'e'}, ""},
      {"length past the end", {0x7F, 0xFF, 0xFF, 0xFF, 'x', 0}, ""},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'x', 0}, ""},
      {"three bytes", {0, 0, 0}, ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->schemaBytes[u"Rates.GetRate"] = c.bytes;
    EXPECT_EQ(RunWeb("  w.ServiceName = \"Rates.GetRate\"\n"
                     "  Run = w.ServiceName & \"|\" & w.Endpoint & \"|\" & w.Request"),
              std::string("=Rates.GetRate|https://rates.example/svc|") + c.request);
  }
  EXPECT_EQ(RunWeb("  On Error Resume Next\n  w.ServiceName = \"Rates.None\"\n  Run = Err.Number & \"|\" & "
                   "SysErr.Count & SysErr.Description(1)"),
            "=5|1item not found");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "EmbeddedProc.CvbaWEB::put_ServiceName");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Rates.None");
}

TEST_F(WebObjects, ExecuteHandsTheObjectToTheConnector) {
  data->AddConnection(WebRecord(u"Rates", u"5000", u"7000", u"9000"));
  EXPECT_EQ(RunWeb("  w.Endpoint = \"http://127.0.0.1/rate\"\n  w.UserName = \"ann\"\n  w.Password = \"pw\"\n"
                   "  w.QueryType = 0\n"
                   "  s = w.Execute(\"<GetRate cur='EUR'/>\") & \"|\" & w.Reply & \"|\" & SysErr.Count\n"
                   "  Run = s & \"|\" & Replace(w.HeaderValue(\"\"), vbCrLf, \"~\")"),
            "=True|<ok/>|0|Content-Type*pplication/soap+xml;charset=UTF-8~");
  connectortest::WebDouble* web = connectortest::WebDouble::last;
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(web->calls.size(), 1u);
  EXPECT_EQ(web->calls[0],
            "http://127.0.0.1/rate||<GetRate cur='EUR'/>|ann|pw|0|5000|9000|7000|"
            "Content-Type*pplication/soap+xml;charset=UTF-8\r\n");
  EXPECT_EQ(web->replyPut, S_OK);
  // Scripts only read the request and the reply.
  EXPECT_EQ(RunWeb("  On Error Resume Next\n  w.Request = \"x\"\n  s = Err.Number\n  Err.Clear\n"
                   "  w.Reply = \"y\"\n  Run = s & Err.Number"),
            "=55");
}

TEST_F(WebObjects, TheConnectorsFailuresReachErrAndAreNeverSuccess) {
  data->AddConnection(WebRecord(u"Rates"));
  ASSERT_EQ(RunWeb("  Run = w.Execute"), "=True");
  connectortest::WebDouble* web = connectortest::WebDouble::last;
  ASSERT_NE(web, nullptr);
  web->failNext = true;
  EXPECT_EQ(RunWeb("  Run = w.Execute & \"|\" & SysErr.Count & \"|\" & SysErr.Description(1) & \"|\" & w.Reply"),
            "=False|1|service not found|");
  // A connector whose call fails while it claims success has not answered.
  web->throwNext = true;
  EXPECT_EQ(RunWeb("  Run = w.Execute"), "=False");
  // The call's time is measured on the clock.
  vx::SetVirtualClock(true);
  web->callMs = 250;
  vx::ComPtr<CvbaWEB> w = Make<CvbaWEB>(0x24);
  w->Init(nullptr);
  VARIANT name = connectortest::Text(u"Rates");
  EXPECT_EQ(w->put_DataSource(&name), S_OK);
  VariantClear(&name);
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(w->Execute(&missing, &ok), S_OK);
  vx::SetVirtualClock(false);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(w->LastElapsed(), 250);
}

TEST_F(WebObjects, TheParameterMembersKeepNothing) {
  EXPECT_EQ(RunWeb("  On Error Resume Next\n  w.InParam(1) = \"a\"\n  w.OutParam(1) = \"b\"\n"
                   "  w.InParamArray(\"p\", \"s\", 1) = \"c\"\n  s = Err.Number & \"|\" & w.InParam(1) & w.OutParam(1)\n"
                   "  Dim x\n  x = w.InParamArray(\"p\", \"s\", 1)\n  Run = s & \"|\" & (Err.Number <> 0)"),
            "=0||True");
}

}  // namespace
