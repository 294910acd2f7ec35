// The engine window's system messages are numbers other programs post (the
// host, the connectors, the device-management library): each name keeps the
// window message those programs were built with.
#include <gtest/gtest.h>

#include "interfaces/EngineWindow.h"

namespace {

TEST(EngineWindow, EachSystemMessageKeepsItsWindowMessage) {
  struct Case {
    EngineSystemMessage code;
    UINT message;
  } cases[] = {
      {kSysMsgEndSession, 1525},        {kSysMsgClientActive, 1528},      {kSysMsgConnectorNotice, 1529},
      {kSysMsgCommandByte, 1530},       {kSysMsgDataWaiting, 1531},       {kSysMsgHostMessage, 1532},
      {kSysMsgAttach, 1533},            {kSysMsgSuspendCollection, 1535}, {kSysMsgForwardToHost, 1536},
      {kSysMsgServerProgress, 1539},    {kSysMsgConnectorResult, 1542},   {kSysMsgHostInputReady, 1543},
      {kSysMsgConnectionControl, 1547}, {kSysMsgControlValues, 1548},     {kSysMsgReloadEnvProps, 1550},
      {kSysMsgRestartConnectors, 1551}, {kSysMsgNetworkRange, 1552},      {kSysMsgConnectionState, 1554},
      {kSysMsgReservationEnds, 1558},   {kSysMsgDebugAddress, 1575},      {kSysMsgDebugPort, 1576},
      {kSysMsgDebugConnect, 1577},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineMessage(c.code), c.message) << "code " << c.code;
    EXPECT_LE(EngineMessage(c.code), kEngineMsgLast) << "code " << c.code;
  }
  EXPECT_EQ(kEngineMsgLast, 1614u);
  // Copied records carry their code as the data code itself.
  EXPECT_EQ(kSysMsgPromptData, 81);
}

}  // namespace
